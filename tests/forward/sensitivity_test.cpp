/*
 * Runs the sensitivity integration on small line surveys and checks it against independent
 * results: the layered-earth solution, signed sums of pole-pole kernels called directly, and its
 * own output in another storage or on other thread counts. Helpers build the electrodes, data and
 * grids; the tests pass them to calcsens2d, or to spcalcsens2dt for sparse storage, and unpack the
 * variant that comes back. Kernels wrapped in the row options count calls, throw or plant a NaN,
 * which makes reuse and failure visible from outside. Cells run along x first and then down the
 * layers, and several expected numbers rest on that order.
 */
#include "forward/sensitivity.hpp"

#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/message.hpp"
#include "data/getkonf.hpp"
#include "forward/hskern.hpp"
#include "forward/zparam.hpp"

namespace veld {
namespace {

// Electrode numbers count from 1, so e names row e - 1 of the table. A 0 in b or n leaves that
// pole out: {1, 0, 2, 3} is pole-dipole and {1, 0, 2, 0} pole-pole.
struct Quad {
    int a, b, m, n;
};

// Surface electrodes at x = 0, 1, ..., ne-1; factors from the electrode positions.
DataSet surfaceData(int ne, const std::vector<Quad>& quads) {
    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(ne, 2);
    for (int e = 0; e < ne; ++e) N.elec(e, 0) = e;
    const Eigen::Index nd = Eigen::Index(quads.size());
    N.a.resize(nd);
    N.b.resize(nd);
    N.m.resize(nd);
    N.n.resize(nd);
    for (Eigen::Index l = 0; l < nd; ++l) {
        N.a(l) = quads[l].a;
        N.b(l) = quads[l].b;
        N.m(l) = quads[l].m;
        N.n(l) = quads[l].n;
    }
    N.r = Eigen::VectorXd::Constant(nd, 100.0);
    // The factors are computed from N itself, so the electrode table and the four index vectors
    // have to be filled first.
    N.k = getkonf2d(N);
    return N;
}

// Nodes from lo to hi in steps of h, then cells growing by 1.3 out to +-far.
Eigen::VectorXd widen(double lo, double hi, double h, double far) {
    std::vector<double> v;
    // The 1e-9 keeps the node at hi when repeated addition of h rounds to slightly more than hi.
    for (double t = lo; t <= hi + 1e-9; t += h) v.push_back(t);
    std::vector<double> left;
    double d = h, t = lo;
    // Walks outwards, so left ends up in descending order and is inserted reversed below to keep
    // the nodes ascending. The growth comes before the step: with h = 1 the outer cells are 1.3,
    // 1.69, 2.197 wide and so on, until a node reaches lo - far.
    while (t > lo - far) {
        d *= 1.3;
        t -= d;
        left.push_back(t);
    }
    d = h;
    // Continues from the last node made, which lies short of hi when hi - lo is not a multiple of
    // h.
    t = v.back();
    while (t < hi + far) {
        d *= 1.3;
        t += d;
        v.push_back(t);
    }
    v.insert(v.begin(), left.rbegin(), left.rend());
    return Eigen::Map<Eigen::VectorXd>(v.data(), Eigen::Index(v.size()));
}

// Extends the given nodes downwards until one reaches deep, each new layer 1.3 times as thick as
// the last. At least two nodes are needed to give the first thickness: after 6.5 and 9.0 it is
// 2.5, so the next node is 9.0 + 3.25 = 12.25.
Eigen::VectorXd depths(std::vector<double> z, double deep) {
    double d = z.back() - z[z.size() - 2];
    while (z.back() < deep) {
        d *= 1.3;
        z.push_back(z.back() + d);
    }
    return Eigen::Map<Eigen::VectorXd>(z.data(), Eigen::Index(z.size()));
}

// An empty optional leaves the option unset, which the runs treat differently from a number: a
// positive spsens selects the sparse storage.
InvOptions inv(std::optional<double> spsens, std::optional<double> silent) {
    InvOptions o;
    o.spsens = spsens;
    o.silent = silent;
    return o;
}
const InvOptions quiet = inv(std::nullopt, 1.0);

// std::get throws if the run returned a sparse matrix, so each use also checks that the storage is
// dense.
Eigen::MatrixXd dense(const Sensitivity& S) { return std::get<Eigen::MatrixXd>(S); }

// Surface arrays on 24 electrodes: Wenner, Schlumberger, dipole-dipole,
// pole-dipole and pole-pole.
std::vector<Quad> mixedArrays() {
    return {{1, 4, 2, 3},   {5, 14, 8, 11}, {2, 23, 11, 14}, {3, 10, 6, 7},  {1, 2, 3, 4},
            {6, 7, 10, 11}, {4, 5, 12, 13}, {1, 0, 2, 3},    {10, 0, 16, 17}, {24, 0, 20, 19},
            {1, 0, 2, 0},   {7, 0, 15, 0},  {20, 0, 3, 0}};
}

TEST(Sensitivity, RowsSumToOneAndLayersMatchTheLayeredEarth) {
    const DataSet N = surfaceData(24, mixedArrays());
    const Eigen::VectorXd x = widen(-1.0, 24.0, 1.0, 6000.0);
    const Eigen::VectorXd z = depths({0, 0.5, 1.0, 1.6, 2.4, 3.4, 4.8, 6.5, 9.0}, 6000.0);
    const Eigen::Index nx = x.size() - 1, nz = z.size() - 1;
    const Eigen::MatrixXd S = dense(calcsens2d(x, z, N, quiet));
    ASSERT_EQ(S.rows(), N.a.size());
    ASSERT_EQ(S.cols(), nx * nz);

    const Eigen::MatrixXd S1 = sens1d(z, N);
    for (Eigen::Index l = 0; l < S.rows(); ++l) {
        EXPECT_NEAR(S.row(l).sum(), 1.0, 1e-2) << "datum " << l + 1;
        // The tolerance is relative for layers that matter, with a floor of 1e-5 of the row's
        // largest layer; a layer whose sensitivity passes near zero would otherwise fail on
        // rounding and truncation alone.
        const double big = S1.row(l).cwiseAbs().maxCoeff();
        for (Eigen::Index j = 0; j < nz && z(j + 1) <= 60.0; ++j) {  // far above the grid's lateral reach
            // Layer j occupies the nx consecutive columns from j * nx on.
            const double layer = S.row(l).segment(j * nx, nx).sum();
            EXPECT_NEAR(layer, S1(l, j), 1e-3 * std::max(std::abs(S1(l, j)), 1e-2 * big))
                << "datum " << l + 1 << ", layer " << j + 1;
        }
    }
}

// Counts kernel calls and the pole pairs they get.
struct CountingKernel {
    // The kernel may be called from several threads at once, so the count is atomic and the mutex
    // guards the set of pairs.
    std::atomic<int> calls{0};
    std::mutex mu;
    // A multiset, because a pair computed twice has to show up as a duplicate. Sorting within the
    // pair makes (A, M) and (M, A) the same entry.
    std::multiset<std::pair<double, double>> pairs;  // x positions, sorted within a pair

    SensRowOptions options() {
        SensRowOptions o;
        // The lambda holds this, so the counter must outlive every run that uses the options.
        o.kernel = [this](const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::Vector2d& p1,
                          const Eigen::Vector2d& p2, double* out) {
            ++calls;
            {
                std::lock_guard lk(mu);
                pairs.insert({std::min(p1(0), p2(0)), std::max(p1(0), p2(0))});
            }
            hskern(x, z, p1, p2, out);
        };
        return o;
    }
};

// Kernels are shared between data and between the poles of one datum, whichever pole comes first.
// The call count proves the sharing, and the rows rebuilt from hskern prove that each shared
// kernel went in with the right sign.
TEST(Sensitivity, EachDistinctPolePairOnce) {
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(12, -1.0, 10.0);
    const Eigen::VectorXd z = Eigen::VectorXd::LinSpaced(4, 0.0, 3.0);
    struct Case {
        const char* what;
        std::vector<Quad> quads;
        int calls;
    };
    // In the last case the first datum needs 1-2, 4-2, 1-3 and 4-3; the second adds only 1-5 and
    // 4-5; the two pole-pole data add nothing, which makes 6 calls.
    const std::vector<Case> cases = {
        {"pole-pole", {{1, 0, 2, 0}}, 1},
        {"pole-dipole", {{1, 0, 2, 3}}, 2},
        {"dipole-pole", {{1, 2, 4, 0}}, 2},
        {"four electrodes", {{1, 4, 2, 3}}, 4},
        // (A, N) of the first is (A, M) of the second, (M, B) and (B, M) alike
        {"shared pairs", {{1, 4, 2, 3}, {1, 4, 3, 5}, {1, 0, 2, 0}, {4, 0, 2, 0}}, 6},
    };
    for (const auto& c : cases) {
        const DataSet N = surfaceData(6, c.quads);
        CountingKernel kern;
        const Eigen::MatrixXd S = dense(calcsens2d(x, z, N, quiet, noProgress(), kern.options()));
        EXPECT_EQ(kern.calls.load(), c.calls) << c.what;
        // A set drops repeats, so equal sizes mean that no pair came twice.
        EXPECT_EQ(std::set(kern.pairs.begin(), kern.pairs.end()).size(), kern.pairs.size()) << c.what;
        CountingKernel kern2;
        spcalcsens2dt(x, z, N, 5e-4, noProgress(), kern2.options());
        EXPECT_EQ(kern2.calls.load(), c.calls) << c.what << " (sparse)";

        // each row is k times the signed pole-pole kernels
        for (Eigen::Index l = 0; l < N.a.size(); ++l) {
            auto pole = [&](int e) { return Eigen::Vector2d(N.elec(e - 1, 0), N.elec(e - 1, 1)); };
            // The signs are AM - BM - AN + BN, and a term goes when its B or N is 0.
            Eigen::VectorXd expect = hskern(x, z, pole(N.a(l)), pole(N.m(l)));
            if (N.b(l)) expect -= hskern(x, z, pole(N.b(l)), pole(N.m(l)));
            if (N.n(l)) expect -= hskern(x, z, pole(N.a(l)), pole(N.n(l)));
            if (N.b(l) && N.n(l)) expect += hskern(x, z, pole(N.b(l)), pole(N.n(l)));
            expect *= N.k(l);
            EXPECT_LE((S.row(l).transpose() - expect).cwiseAbs().maxCoeff(), 1e-12 * expect.cwiseAbs().maxCoeff())
                << c.what << ", datum " << l + 1;
        }
    }
}

// A dipole-dipole and Wenner set on 16 electrodes.
DataSet survey16() {
    std::vector<Quad> q;
    // Gives 13 + 10 + 7 + 4 + 1 = 35 data; the dipole loop below adds 13 + 12 + ... + 8 = 63, so
    // the survey has 98.
    for (int a = 1; a <= 5; ++a)
        for (int s = 1; s + 3 * a <= 16; ++s) q.push_back({s, s + 3 * a, s + a, s + 2 * a});
    // A is the electrode nearer to M, which keeps 1/AM - 1/BM - 1/AN + 1/BN positive: 1 - 1/2 -
    // 1/2 + 1/3 for n = 1.
    for (int n = 1; n <= 6; ++n)
        for (int s = 1; s + n + 2 <= 16; ++s) q.push_back({s + 1, s, s + n + 1, s + n + 2});
    return surfaceData(16, q);
}

TEST(Sensitivity, SparseHoldsTheDenseEntriesAboveTheThreshold) {
    const DataSet N = survey16();
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(19, -1.0, 17.0);
    const Eigen::VectorXd z = depths({0, 0.5, 1.1, 1.8}, 8.0);
    const Eigen::MatrixXd D = dense(calcsens2d(x, z, N, quiet));
    const double sp = 2e-3;
    const Sensitivity S = calcsens2d(x, z, N, inv(sp, 1.0));
    ASSERT_TRUE(std::holds_alternative<TransposedSens>(S));
    // St is the transpose, with cells as rows and data as columns, so its indices are swapped
    // against D.
    const Eigen::SparseMatrix<double>& St = std::get<TransposedSens>(S).St;
    ASSERT_EQ(St.rows(), D.cols());
    ASSERT_EQ(St.cols(), D.rows());
    Eigen::Index kept = 0;
    for (Eigen::Index l = 0; l < D.rows(); ++l)
        for (Eigen::Index c = 0; c < D.cols(); ++c) {
            const double v = St.coeff(c, l);
            // The comparison is strict: an entry exactly at the threshold is dropped. Kept entries
            // must equal the dense ones to the last bit.
            if (std::abs(D(l, c)) > sp) {
                EXPECT_EQ(v, D(l, c));
                ++kept;
            } else {
                EXPECT_EQ(v, 0.0);
            }
        }
    // coeff gives 0 for a missing entry and for a stored zero alike; only this count shows that
    // nothing superfluous is stored. The two checks after it make sure that the threshold really
    // splits the entries.
    EXPECT_EQ(St.nonZeros(), kept);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, D.size());
}

// The comparison is exact, so the order in which a row's terms are added may not depend on the
// thread count or on which kernels were kept.
TEST(Sensitivity, SameResultOnAnyNumberOfThreadsAndATightMemoryBudget) {
    const DataSet N = survey16();
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(19, -1.0, 17.0);
    const Eigen::VectorXd z = depths({0, 0.5, 1.1, 1.8}, 8.0);
    SensRowOptions one;
    one.threads = 1;
    const Eigen::MatrixXd ref = dense(calcsens2d(x, z, N, quiet, noProgress(), one));
    for (unsigned threads : {2u, 5u, 32u}) {
        SensRowOptions o;
        o.threads = threads;
        o.memoryBudget = 1;  // no kernel held ahead of the datum being assembled
        EXPECT_EQ(dense(calcsens2d(x, z, N, quiet, noProgress(), o)), ref) << threads;
    }
}

struct RecordingProgress : Progress {
    std::vector<std::string> titles;
    std::vector<double> fractions;
    int closed = 0;
    void start(std::string_view t) override { titles.emplace_back(t); }
    void update(double f) override { fractions.push_back(f); }
    void close() override { ++closed; }
};

TEST(Sensitivity, MessagesAndProgress) {
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(8, -1.0, 6.0);
    const Eigen::VectorXd z = Eigen::VectorXd::LinSpaced(3, 0.0, 2.0);
    // The 7 x 2 grid has 14 cells, so the ten data give the 140 elements expected in the sparse
    // message below.
    std::vector<Quad> q10, q50;
    for (int i = 0; i < 10; ++i) q10.push_back({1 + i % 2, 0, 3 + i % 3, 0});
    for (int i = 0; i < 50; ++i) q50.push_back({1 + i % 3, 0, 4 + i % 3, 0});
    const DataSet N10 = surfaceData(6, q10), N50 = surfaceData(6, q50);

    {   // dense and loud, fewer than 25 data: the window never moves
        // Declared before the scope that is given its address, so it is destroyed after it.
        LineListSink sink;
        ScopedMessageSink scope(&sink);
        RecordingProgress p;
        calcsens2d(x, z, N10, InvOptions{}, p);
        ASSERT_EQ(sink.lines().size(), 1u);
        EXPECT_EQ(sink.lines()[0].rfind("Sensitivity Integration...ready(", 0), 0u) << sink.lines()[0];
        EXPECT_EQ(sink.lines()[0].back(), ')');
        EXPECT_EQ(p.titles, std::vector<std::string>{"Sensitivity integration"});
        EXPECT_EQ(p.fractions, std::vector<double>{0.0});
        EXPECT_EQ(p.closed, 1);
    }
    {   // 50 data: moved after every second datum
        RecordingProgress p;
        LineListSink sink;
        ScopedMessageSink scope(&sink);
        calcsens2d(x, z, N50, InvOptions{}, p);
        // One update at 0 and one after each of the 25 pairs of data.
        ASSERT_EQ(p.fractions.size(), 26u);
        EXPECT_DOUBLE_EQ(p.fractions[1], 2.0 / 50);
        EXPECT_DOUBLE_EQ(p.fractions.back(), 1.0);
    }
    {   // silent dense: nothing at all, same matrix
        LineListSink sink;
        ScopedMessageSink scope(&sink);
        RecordingProgress p;
        const Eigen::MatrixXd S = dense(calcsens2d(x, z, N10, inv(0.0, 1.0), p));
        EXPECT_TRUE(sink.lines().empty());
        EXPECT_TRUE(p.titles.empty());
        EXPECT_EQ(p.closed, 0);
        // Thresholds of 0 and below both mean dense storage.
        EXPECT_EQ(S, dense(calcsens2d(x, z, N10, inv(-1.0, 1.0))));
    }
    {   // sparse: two lines and the window whatever silent says, moved after every datum
        LineListSink sink;
        ScopedMessageSink scope(&sink);
        RecordingProgress p;
        const Sensitivity S = calcsens2d(x, z, N10, inv(1e-3, 1.0), p);
        ASSERT_EQ(sink.lines().size(), 2u);
        EXPECT_EQ(sink.lines()[0], "Sensitivity Integration (sparse) ...");
        const auto& St = std::get<TransposedSens>(S).St;
        ASSERT_GT(St.nonZeros(), 20);  // written as a whole number
        const std::string tail = "s) Elements: " + std::to_string(St.nonZeros()) + "/140(" +
                                 fmt::sprintf("%.1f", 100.0 * double(St.nonZeros()) / 140.0) + "%)";
        EXPECT_EQ(sink.lines()[1].rfind("ready(", 0), 0u);
        EXPECT_EQ(sink.lines()[1].substr(sink.lines()[1].find("s) ")), tail);
        EXPECT_EQ(p.titles, std::vector<std::string>{"Integrating Sensitivity matrix (sparse) ..."});
        EXPECT_EQ(p.fractions.size(), 11u);
        EXPECT_DOUBLE_EQ(p.fractions[3], 0.3);
        EXPECT_EQ(p.closed, 1);
    }
}

TEST(Sensitivity, ErrorsStopTheRunCleanly) {
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(8, -1.0, 6.0);
    const Eigen::VectorXd z = Eigen::VectorXd::LinSpaced(3, 0.0, 2.0);
    DataSet N = surfaceData(6, {{1, 2, 3, 4}, {2, 3, 4, 5}});

    DataSet bad = N;
    bad.n(1) = 7;  // beyond the electrode table
    EXPECT_THROW(calcsens2d(x, z, bad, quiet), Error);
    bad = N;
    bad.m(0) = -1;
    EXPECT_THROW(calcsens2d(x, z, bad, quiet), Error);
    bad = N;
    // Three factors for two data fit neither one per datum nor one for all.
    bad.k = Eigen::VectorXd::Ones(3);
    EXPECT_THROW(calcsens2d(x, z, bad, quiet), Error);
    // A single node bounds no cell.
    EXPECT_THROW(calcsens2d(Eigen::VectorXd::Zero(1), z, N, quiet), Error);

    // a failing kernel: the error comes through, the window is closed
    SensRowOptions o;
    std::atomic<int> calls{0};
    o.kernel = [&](const Eigen::VectorXd&, const Eigen::VectorXd&, const Eigen::Vector2d&, const Eigen::Vector2d&,
                   double*) {
        // The two data need 7 distinct pole pairs, so the third call falls in the middle of the
        // work.
        if (++calls == 3) throw Error("kernel failed");
    };
    RecordingProgress p;
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    EXPECT_THROW(spcalcsens2dt(x, z, N, 5e-4, p, o), Error);
    EXPECT_EQ(p.closed, 1);

    // one factor for all data (closed layout)
    DataSet ring = N;
    ring.k = Eigen::VectorXd::Ones(1);
    const Eigen::MatrixXd S = dense(calcsens2d(x, z, ring, quiet));
    DataSet ones = N;
    ones.k = Eigen::VectorXd::Ones(2);
    EXPECT_EQ(S, dense(calcsens2d(x, z, ones, quiet)));
}

// A row that holds a value that is not a finite number ends the run naming
// its datum and the cell, in the dense and the sparse storage: from a kernel
// that gives one, or a factor that is none.
TEST(Sensitivity, AValueThatIsNotFiniteEndsTheRunNamingItsDatumAndCell) {
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(8, -1.0, 6.0);
    const Eigen::VectorXd z = Eigen::VectorXd::LinSpaced(3, 0.0, 2.0);
    const DataSet N = surfaceData(6, {{1, 2, 3, 4}, {2, 3, 4, 5}, {1, 4, 2, 3}});
    // The pair of electrodes 2 and 5 serves datum 2 alone; its value in cell
    // 10 (column 3, layer 2) is not a number.
    SensRowOptions nanKernel;
    nanKernel.kernel = [&](const Eigen::VectorXd& xx, const Eigen::VectorXd& zz, const Eigen::Vector2d& p1,
                           const Eigen::Vector2d& p2, double* out) {
        hskern(xx, zz, p1, p2, out);
        // Electrodes 2 and 5 stand at x = 1 and x = 4. Index 9 is 1 * 7 + 2 on this grid of 7
        // columns, hence the third column of the second layer.
        if (std::min(p1(0), p2(0)) == 1 && std::max(p1(0), p2(0)) == 4) out[9] = std::nan("");
    };
    DataSet noFactor = N;
    noFactor.k(2) = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        const DataSet& N;
        SensRowOptions opt;
        std::string err;
    };
    // Each err is only the start of the message. The factor case stops before the value and the
    // cell. Both storages are tried because a NaN compares false with any threshold, so a filter
    // alone would drop it unnoticed.
    const Case cases[] = {
        {"kernel", N, nanKernel,
         "datum 2 (A=2, B=3, M=4, N=5) has a sensitivity that is not finite: NaN in the cell of column 3, layer 2"},
        {"factor", noFactor, {},
         "datum 3 (A=1, B=4, M=2, N=3) has a sensitivity that is not finite: "},
    };
    LineListSink sink;
    ScopedMessageSink scope(&sink);
    for (const Case& c : cases)
        for (const InvOptions& storage : {quiet, inv(1e-4, 1.0)}) {
            try {
                calcsens2d(x, z, c.N, storage, noProgress(), c.opt);
                ADD_FAILURE() << "taken: " << c.what;
            } catch (const Error& e) {
                EXPECT_EQ(std::string(e.what()).rfind(c.err, 0), 0u) << e.what();
            }
        }
}

}  // namespace
}  // namespace veld
