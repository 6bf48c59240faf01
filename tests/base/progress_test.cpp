// Nested pieces of work and the user's stop.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/progress.hpp"

namespace veld {
namespace {

class Recorder : public StoppableProgress {
public:
    int opens = 0, closes = 0;

protected:
    void opened() override { ++opens; }
    void closed() override { ++closes; }
};

TEST(StoppableProgress, AStopHoldsUntilTheOutermostPieceAndEndsTheWorkThere) {
    Recorder p;
    p.start("Automatic inversion");
    p.start("Forward calculation");
    p.requestCancel();  // pressed while the forward calculation runs
    p.close();          // ...which ends without looking
    EXPECT_TRUE(p.cancelled());
    // The solver's own start must not drop it: it is where the work ends.
    try {
        p.start("CGLS CDP");
        FAIL() << "the stop was lost";
    } catch (const WorkCancelled& e) {
        EXPECT_EQ(e.where(), "CGLS CDP");
        EXPECT_STREQ(e.what(), "Cancelled during CGLS CDP");
    }
    // Every piece counts as closed; the closes of unwinding scopes do nothing.
    EXPECT_FALSE(p.active());
    EXPECT_EQ(p.closes, 1);
    p.close();
    p.close();
    EXPECT_EQ(p.closes, 1);
    // The next command starts afresh.
    p.start("Forward calculation");
    EXPECT_FALSE(p.cancelled());
    EXPECT_EQ(p.opens, 2);
    p.close();
}

TEST(WorkCancelled, SaysHowFarThePieceCameWhereThatIsKnown) {
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<double, std::string>> cases{
        {0, "Cancelled during Sweep (0% done)"},
        {0.456, "Cancelled during Sweep (46% done)"},
        {unknown, "Cancelled during Sweep"},
        {1, "Cancelled after Sweep"},
    };
    for (const auto& [fraction, text] : cases) EXPECT_STREQ(WorkCancelled("Sweep", fraction).what(), text.c_str());
}

TEST(StoppableProgress, UpdatesStopOnTheOwningThreadOnly) {
    Recorder p;
    {
        ProgressScope outer(p, "Sensitivity integration");
        p.update(0.25);
        p.requestCancel();
        // A worker thread only records its fraction.
        std::thread worker([&] { EXPECT_NO_THROW(p.update(0.4)); });
        worker.join();
        EXPECT_TRUE(p.active());
        EXPECT_THROW(p.update(0.5), WorkCancelled);
    }
    EXPECT_EQ(p.closes, 1);
    // The text says how far the piece came.
    p.start("CGLS CDP");
    p.update(0.456);
    p.requestCancel();
    try {
        p.checkpoint();
        FAIL();
    } catch (const WorkCancelled& e) {
        EXPECT_STREQ(e.what(), "Cancelled during CGLS CDP (46% done)");
    }
    // A piece that said it has only begun says so.
    p.start("CGLS CDP");
    p.update(0);
    p.requestCancel();
    try {
        p.checkpoint();
        FAIL();
    } catch (const WorkCancelled& e) {
        EXPECT_STREQ(e.what(), "Cancelled during CGLS CDP (0% done)");
    }
    // A piece that ran to its end before the stop was seen says so.
    p.start("Forward calculation");
    p.requestCancel();
    try {
        p.update(1);
        FAIL();
    } catch (const WorkCancelled& e) {
        EXPECT_STREQ(e.what(), "Cancelled after Forward calculation");
        EXPECT_EQ(e.where(), "Forward calculation");
    }
}

TEST(StoppableProgress, WithoutAStopPiecesOpenAndCloseInPairs) {
    Recorder p;
    {
        ProgressScope a(p, "A");
        ProgressScope b(p, "B");
        p.update(0.5);
        EXPECT_EQ(p.titles(), (std::vector<std::string>{"A", "B"}));
        p.checkpoint();
    }
    EXPECT_EQ(p.opens, 1);
    EXPECT_EQ(p.closes, 1);
    EXPECT_FALSE(p.active());
}

}  // namespace
}  // namespace veld
