#include "veldbatch/batchsens.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/matfile.hpp"
#include "base/message.hpp"
#include "forward/hskern.hpp"
#include "veldbatch/settings.hpp"

namespace veld::batch {
namespace {

using Eigen::Index;

Eigen::Vector2d polePosition(const DataSet& N, int e, Index datum) {
    if (e < 1 || e > N.elec.rows()) {
        throw Error(fmt::sprintf("datum %d names electrode %d, which the electrode table does not have",
                                 static_cast<int>(datum + 1), e));
    }
    return {N.elec(e - 1, 0), N.elec.cols() > 1 ? N.elec(e - 1, 1) : 0.0};
}

// Unordered pair of electrode numbers.
using PolePair = std::pair<int, int>;
PolePair pairOf(int p, int q) { return p < q ? PolePair{p, q} : PolePair{q, p}; }

// Runs body(i) for i in [0, n) on the machine's threads.
template <class F>
void parallelFor(Index n, F body) {
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const Index nt = std::min<Index>(hw, std::max<Index>(1, n / 8));
    if (nt <= 1) {
        for (Index i = 0; i < n; ++i) body(i);
        return;
    }
    std::vector<std::thread> pool;
    std::exception_ptr failure;
    std::mutex mu;
    for (Index t = 0; t < nt; ++t) {
        pool.emplace_back([&, t] {
            try {
                for (Index i = t; i < n; i += nt) body(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mu);
                if (!failure) failure = std::current_exception();
            }
        });
    }
    for (auto& th : pool) th.join();
    if (failure) std::rethrow_exception(failure);
}

bool sameVector(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    return a.size() == b.size() && (a.array() == b.array()).all();
}

}  // namespace

Eigen::MatrixXd calcsens2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N) {
    checkSensGrid(x, z);
    const Index nd = N.a.size();
    const Index nc = (x.size() - 1) * (z.size() - 1);
    if (N.k.size() != nd) throw Error("calcsens2d: the data set has no geometric factor per datum");

    const auto t0 = std::chrono::steady_clock::now();
    message("Sensitivity Integration...");

    // Distinct pole pairs of all data; each kernel is computed once.
    std::map<PolePair, Index> index;
    std::vector<PolePair> pairs;
    auto want = [&](int p, int q) {
        const auto key = pairOf(p, q);
        if (index.emplace(key, static_cast<Index>(pairs.size())).second) pairs.push_back(key);
    };
    for (Index l = 0; l < nd; ++l) {
        const int A = N.a(l), B = N.b(l), M = N.m(l), Nn = N.n(l);
        if (A <= 0 || M <= 0) throw Error(fmt::sprintf("datum %d has no A or M electrode", static_cast<int>(l + 1)));
        polePosition(N, A, l), polePosition(N, M, l);
        want(A, M);
        if (B > 0) polePosition(N, B, l), want(M, B);
        if (Nn > 0) {
            polePosition(N, Nn, l), want(A, Nn);
            if (B > 0) want(Nn, B);
        }
    }
    Eigen::MatrixXd kern(nc, static_cast<Index>(pairs.size()));
    parallelFor(static_cast<Index>(pairs.size()), [&](Index j) {
        hskern(x, z, polePosition(N, pairs[j].first, 0), polePosition(N, pairs[j].second, 0), kern.col(j).data());
    });

    Eigen::MatrixXd S(nd, nc);
    for (Index l = 0; l < nd; ++l) {
        const int A = N.a(l), B = N.b(l), M = N.m(l), Nn = N.n(l);
        Eigen::VectorXd sens = kern.col(index.at(pairOf(A, M)));
        if (B > 0) sens -= kern.col(index.at(pairOf(M, B)));
        if (Nn > 0) {
            sens -= kern.col(index.at(pairOf(A, Nn)));
            if (B > 0) sens += kern.col(index.at(pairOf(Nn, B)));
        }
        S.row(l) = N.k(l) * sens.transpose();
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    message(fmt::sprintf("ready(%.2f)", secs));
    return S;
}

std::string sensCacheName(const std::string& datfile) { return replaceExtension(datfile, "-sens.mat"); }

Eigen::MatrixXd getsens2d(const std::string& datfile, const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                          const DataSet& N, std::FILE* out) {
    const std::string cache = sensCacheName(datfile);
    bool calc = true;
    Eigen::MatrixXd S;
    if (std::filesystem::exists(cache)) {
        std::fputs("Sens-File found\n", out);
        const MatVars vars = readMat(cache);
        Eigen::VectorXd xsave = Eigen::VectorXd::Zero(1), zsave = Eigen::VectorXd::Zero(1);
        if (auto v = vars.find("xsave")) xsave = v->vector();
        if (auto v = vars.find("zsave")) zsave = v->vector();
        if (auto v = vars.find("S")) S = v->matrix();
        if (sameVector(x, xsave)) {
            if (sameVector(z, zsave))
                calc = false;
            else
                std::fputs("z does not match\n", out);
        } else {
            std::fputs("x does not match\n", out);
            fmt::fprintf(out, "%d %d\n", static_cast<int>(x.size()), static_cast<int>(xsave.size()));
            if (x.size() == xsave.size()) {
                for (Index i = 0; i < x.size(); ++i) fmt::fprintf(out, "%g ", x(i) - xsave(i));
                std::fputs("\n", out);
            }
        }
        const Index ll = (x.size() - 1) * (z.size() - 1);
        if (S.rows() != N.r.size() || S.cols() != ll) {
            fmt::fprintf(out, "%d %d %d %d %d %d\n", static_cast<int>(S.rows()), static_cast<int>(S.cols()),
                         static_cast<int>(N.r.size()), static_cast<int>(ll), static_cast<int>(x.size()),
                         static_cast<int>(z.size()));
            std::fputs("Size does not match\n", out);
            calc = true;
        }
    }
    if (calc) {
        S = calcsens2d(x, z, N);
        MatVars vars(cache);
        vars.set("xsave", MatValue(Eigen::MatrixXd(x)));
        vars.set("zsave", MatValue(Eigen::MatrixXd(z)));
        vars.set("S", MatValue(S));
        writeMat(cache, vars);
    }
    return S;
}

}  // namespace veld::batch
