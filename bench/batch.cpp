// The batch program on a synthetic line of 101 electrodes 1 m apart over two
// blocks: the inversion step alone (fixed lambda and the L-curve sweep) on the
// Wenner line's dense sensitivity, and whole runs of veldbatch -i3 on the
// Wenner and the dipole-dipole line with their time split into read,
// sensitivity, solver and forward.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/message.hpp"
#include "data/getkonf.hpp"
#include "fileio/datafiles.hpp"
#include "forward/dcfwd2d.hpp"
#include "veldbatch/batchsens.hpp"
#include "veldbatch/driver.hpp"
#include "veldbatch/settings.hpp"
#include "veldbatch/sliminvers.hpp"
#include "veldbatch/slimzparam.hpp"

namespace {

namespace fs = std::filesystem;

struct QuietSink : veld::MessageSink {
    void message(std::string_view) override {}
    void appendmessage(std::string_view) override {}
};

constexpr int kElectrodes = 101;

// Wenner with all spacings, or dipole-dipole with dipoles of 1-5 m and n = 1-6.
veld::DataSet line(bool wenner) {
    std::vector<std::array<int, 4>> q;  // a b m n
    if (wenner) {
        for (int s = 1; 3 * s < kElectrodes; ++s)
            for (int a = 1; a + 3 * s <= kElectrodes; ++a) q.push_back({a, a + 3 * s, a + s, a + 2 * s});
    } else {
        for (int s = 1; s <= 5; ++s)
            for (int n = 1; n <= 6; ++n)
                for (int a = 1; a + (n + 2) * s <= kElectrodes; ++a)
                    q.push_back({a + s, a, a + (n + 1) * s, a + (n + 2) * s});
    }
    veld::DataSet N;
    N.elec = Eigen::MatrixXd::Zero(kElectrodes, 2);
    for (int e = 0; e < kElectrodes; ++e) N.elec(e, 0) = e;
    const auto nd = Eigen::Index(q.size());
    N.a.resize(nd), N.b.resize(nd), N.m.resize(nd), N.n.resize(nd);
    for (Eigen::Index l = 0; l < nd; ++l) N.a(l) = q[l][0], N.b(l) = q[l][1], N.m(l) = q[l][2], N.n(l) = q[l][3];
    N.k = veld::getkonf(N);
    // 100 Ohm m with a conductive and a resistive block.
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(201, 0, 100), z = Eigen::VectorXd::LinSpaced(21, 0, 20);
    Eigen::MatrixXd M = Eigen::MatrixXd::Constant(200, 20, 100);
    for (int i = 0; i < 200; ++i)
        for (int j = 0; j < 20; ++j) {
            const double xc = 0.5 * i + 0.25, zc = j + 0.5;
            if (zc > 2 && zc < 8 && xc > 25 && xc < 40) M(i, j) = 30;
            if (zc > 3 && zc < 10 && xc > 60 && xc < 75) M(i, j) = 400;
        }
    veld::ForOptions FOR;
    FOR.silent = 1;
    N.r = veld::dcfwd2d(x, z, M, Eigen::VectorXd::Constant(1, 100), N, FOR);
    N.err = Eigen::VectorXd::Constant(nd, 0.03);
    return N;
}

const veld::DataSet& wennerLine() {
    static const veld::DataSet N = [] {
        QuietSink sink;
        veld::ScopedMessageSink scope(&sink);
        return line(true);
    }();
    return N;
}

const veld::DataSet& dipoleLine() {
    static const veld::DataSet N = [] {
        QuietSink sink;
        veld::ScopedMessageSink scope(&sink);
        return line(false);
    }();
    return N;
}

// The batch grid of a line: cells of half the electrode spacing, 5 beyond each
// end, and the batch layer rule.
struct Grid {
    Eigen::VectorXd x, z;
};

Grid batchGrid(const veld::DataSet& N) {
    Grid g;
    g.z = veld::batch::slimzparam(N, 11, 0);
    g.x = Eigen::VectorXd::LinSpaced(2 * (kElectrodes - 1) + 11, -2.5, kElectrodes - 1 + 2.5);
    return g;
}

// One inversion step as the batch program takes it from a homogeneous start:
// state.range(0) 2 is the fixed lambda, 1 the L-curve sweep.
void BM_BatchInversionStep(benchmark::State& state) {
    QuietSink sink;
    veld::ScopedMessageSink scope(&sink);
    const veld::DataSet& N = wennerLine();
    const Grid g = batchGrid(N);
    Eigen::MatrixXd S = veld::batch::calcsens2d(g.x, g.z, N);
    std::vector<double> r(N.r.data(), N.r.data() + N.r.size());
    std::nth_element(r.begin(), r.begin() + long(r.size() / 2), r.end());
    const Eigen::VectorXd dR = N.r.array().log() - std::log(r[r.size() / 2]);
    veld::InvOptions inv = veld::batch::Settings::defaults().INV;
    inv.auto_ = double(state.range(0));
    const Eigen::VectorXd dM0 = Eigen::VectorXd::Zero(S.cols());
    const fs::path dir = fs::temp_directory_path() / "veld-bench-step";
    fs::create_directories(dir);
    const fs::path old = fs::current_path();
    fs::current_path(dir);  // the sweep writes its file to the working folder
    for (auto _ : state) {
        auto step = veld::batch::sliminvers(S, dR, inv, *N.err, dM0, g.x, g.z);
        benchmark::DoNotOptimize(step.dM.data());
    }
    fs::current_path(old);
    fs::remove_all(dir);
    state.counters["data"] = double(S.rows());
    state.counters["cells"] = double(S.cols());
}
BENCHMARK(BM_BatchInversionStep)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// veldbatch -i3 on a data file, the sensitivity cache removed before each run.
void BM_BatchRun(benchmark::State& state) {
    const bool wenner = state.range(0) == 0;
    const veld::DataSet& N = wenner ? wennerLine() : dipoleLine();
    const fs::path dir = fs::temp_directory_path() / (wenner ? "veld-bench-wenner" : "veld-bench-dipole");
    fs::create_directories(dir);
    const std::string file = (dir / "line.dat").string();
    veld::saveinv2dfile(file, N);
    std::FILE* devnull = std::fopen("/dev/null", "w");
    veld::batch::PhaseTimes sum;
    for (auto _ : state) {
        fs::remove(dir / "line-sens.mat");
        veld::batch::Driver d(devnull);
        QuietSink sink;
        veld::ScopedMessageSink scope(&sink);
        d.run({"-i3", file});
        sum.read += d.times().read;
        sum.sensitivity += d.times().sensitivity;
        sum.solver += d.times().solver;
        sum.forward += d.times().forward;
    }
    std::fclose(devnull);
    fs::remove_all(dir);
    const double runs = double(state.iterations());
    state.counters["read_s"] = sum.read / runs;
    state.counters["sens_s"] = sum.sensitivity / runs;
    state.counters["solver_s"] = sum.solver / runs;
    state.counters["forward_s"] = sum.forward / runs;
    state.counters["data"] = double(N.size());
    state.SetLabel(wenner ? "Wenner" : "dipole-dipole");
}
BENCHMARK(BM_BatchRun)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
