// Work in a child process that Cancel ends at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "base/childprocess.hpp"
#include "base/error.hpp"

namespace veld {
namespace {

using Eigen::MatrixXd;

// True while this process has a child, running or not yet reaped.
bool hasChild() {
    errno = 0;
    return !(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

// Work for the child that says through a pipe of the test that it runs, and
// then runs for a minute unless it is ended.
class Announcing {
public:
    Announcing() { EXPECT_EQ(pipe(fd_), 0); }
    ~Announcing() {
        close(fd_[0]);
        close(fd_[1]);
    }
    std::function<std::vector<MatrixXd>()> work() {
        return [this] {
            const char c = 1;
            if (write(fd_[1], &c, 1) != 1) _exit(5);
            for (int i = 0; i < 600; ++i) usleep(100000);
            return std::vector<MatrixXd>{MatrixXd::Ones(2, 2)};
        };
    }
    // Waits until the child runs.
    void awaitStart() {
        char c = 0;
        EXPECT_EQ(read(fd_[0], &c, 1), 1);
    }
    // Whether a child said it runs, without waiting.
    bool started() {
        pollfd p{fd_[0], POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

private:
    int fd_[2] = {-1, -1};
};

TEST(ChildProcess, MatricesComeBackWhole) {
    const MatrixXd big = MatrixXd::Random(700, 900);  // larger than a piece and than the pipe
    const std::vector<MatrixXd> sent = {big, MatrixXd(), MatrixXd(0, 3), MatrixXd::Random(5, 1), MatrixXd::Constant(1, 1, -0.0)};
    const std::vector<MatrixXd> got = runInChildProcess("Copy", noProgress(), [&] {
        // The child reads this process's memory as it stood.
        std::vector<MatrixXd> out = sent;
        out[0] = big.transpose();
        return out;
    });
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_EQ(got[0], big.transpose());
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].rows(), sent[i].rows()) << i;
        EXPECT_EQ(got[i].cols(), sent[i].cols()) << i;
        EXPECT_EQ(got[i], sent[i]) << i;
    }
    EXPECT_TRUE(runInChildProcess("Nothing", noProgress(), [] { return std::vector<MatrixXd>{}; }).empty());
    EXPECT_FALSE(hasChild());
}

TEST(ChildProcess, FailuresComeBackWithTheirText) {
    struct Case {
        const char* what;
        std::function<std::vector<MatrixXd>()> work;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"error", [] () -> std::vector<MatrixXd> { throw Error("The decomposition did not converge"); },
         "The decomposition did not converge"},
        {"out of memory", [] () -> std::vector<MatrixXd> { throw std::bad_alloc(); },
         "Stage ran out of memory: <figures>"},
        {"killed", [] () -> std::vector<MatrixXd> {
             std::raise(SIGKILL);
             return {};
         },
         "Stage ended unexpectedly (signal 9)"},
        {"exit", [] () -> std::vector<MatrixXd> { _exit(7); }, "Stage ended unexpectedly (status 7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            runInChildProcess("Stage", noProgress(), c.work);
            ADD_FAILURE() << "no error";
        } catch (const WorkCancelled&) {
            ADD_FAILURE() << "taken for a stop";
        } catch (const Error& e) {
            // What the child held and was allowed, as it saw them.
            static const std::regex figures(
                R"([0-9.]+ [kMG]?B in use(, [0-9.]+ [kMG]?B available| of [0-9.]+ [kMG]?B allowed))");
            const std::string what = e.what(), head = c.error.substr(0, c.error.find("<figures>"));
            if (head.size() < c.error.size()) {
                EXPECT_EQ(what.substr(0, head.size()), head);
                EXPECT_TRUE(std::regex_match(what.substr(std::min(head.size(), what.size())), figures)) << what;
            } else {
                EXPECT_EQ(what, c.error);
            }
        }
        EXPECT_FALSE(hasChild());
    }
}

// Cancel pressed while the child runs ends it, on the thread that owns the
// progress (it names the open piece) and on a worker thread (the stage).
TEST(ChildProcess, CancelEndsTheChild) {
    for (bool worker : {false, true}) {
        SCOPED_TRACE(worker ? "worker thread" : "owning thread");
        StoppableProgress p;
        ProgressScope scope(p, "Decomposition");
        Announcing child;
        std::thread canceller([&] {
            child.awaitStart();
            p.requestCancel();
        });
        std::string where;
        auto run = [&] {
            try {
                runInChildProcess("Stage", p, child.work());
            } catch (const WorkCancelled& e) {
                where = e.where();
            }
        };
        if (worker) std::thread(run).join();
        else run();
        canceller.join();
        EXPECT_EQ(where, worker ? "Stage" : "Decomposition");
        EXPECT_FALSE(hasChild());
    }
    // A stop asked for before starts no child: the work would say it runs.
    StoppableProgress p;
    ProgressScope scope(p, "Decomposition");
    p.requestCancel();
    Announcing child;
    std::thread([&] { EXPECT_THROW(runInChildProcess("Stage", p, child.work()), WorkCancelled); }).join();
    EXPECT_FALSE(child.started());
    EXPECT_FALSE(hasChild());
}

// Cancel at any moment, the transfer of the results included: the results
// come back whole or the work ends as stopped, and no child stays.
TEST(ChildProcess, CancelAtAnyMomentStress) {
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 3000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished) {
            std::fprintf(stderr, "cancel stress hangs\n");
            std::abort();
        }
    });
    const MatrixXd big = MatrixXd::Random(1000, 1000);
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> delay(0, 20000);
    int whole = 0, stopped = 0;
    for (int round = 0; round < 150; ++round) {
        StoppableProgress p;
        ProgressScope scope(p, "Transfer");
        const int us = delay(gen);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(us));
            p.requestCancel();
        });
        try {
            const std::vector<MatrixXd> got =
                runInChildProcess("Transfer", p, [&] { return std::vector<MatrixXd>{big, big}; });
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0], big);
            EXPECT_EQ(got[1], big);
            ++whole;
        } catch (const WorkCancelled&) {
            ++stopped;
        }
        canceller.join();
        ASSERT_FALSE(hasChild()) << "round " << round;
    }
    finished = true;
    watchdog.join();
    EXPECT_EQ(whole + stopped, 150);
    EXPECT_GT(stopped, 0);
}

}  // namespace
}  // namespace veld
