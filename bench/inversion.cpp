// One inversion step (CGLS, fixed lambda, first-order smoothness) for
// 1400 data and a 50 x 50 cell grid.
#include <random>

#include <benchmark/benchmark.h>

#include "base/message.hpp"
#include "inversion/invers.hpp"

namespace {

struct QuietSink : veld::MessageSink {
    void message(std::string_view) override {}
    void appendmessage(std::string_view) override {}
};

void BM_InversCglsFixedLambda(benchmark::State& state) {
    const int nd = 1400, nx = 50, nz = 50, cells = nx * nz;
    // The fixed seed repeats the same matrix and data in every run, so that times can be compared.
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Eigen::MatrixXd S(nd, cells);
    for (int j = 0; j < cells; ++j) {
        // Integer division gives the layer, x running fastest: columns 0 to 49 keep the factor 1,
        // columns 2450 to 2499 get exp(-4.9), about 0.007.
        const double depthDecay = std::exp(-0.1 * (j / nx));
        for (int i = 0; i < nd; ++i) S(i, j) = u(gen) * depthDecay;
    }
    Eigen::VectorXd dR(nd);
    for (int i = 0; i < nd; ++i) dR(i) = u(gen) - 0.5;
    veld::InversContext ctx;
    ctx.x = Eigen::VectorXd::LinSpaced(nx + 1, 0, nx);
    ctx.z = Eigen::VectorXd::LinSpaced(nz + 1, 0, 0.5 * nz);
    veld::InvOptions inv;
    // With auto_ = 2 lambda stays fixed at lam, so no L-curve sweep is timed.
    inv.auto_ = 2;
    inv.lam = 30;
    inv.weight = 1;
    inv.silent = 1;
    QuietSink sink;
    veld::ScopedMessageSink scope(&sink);
    // Built before the loop, so that turning S into a Sensitivity is not timed.
    const veld::Sensitivity sens = S;
    for (auto _ : state) {
        auto r = veld::invers(sens, dR, inv, Eigen::VectorXd::Constant(1, 0.03), {}, ctx);
        benchmark::DoNotOptimize(r.dM.data());
    }
}
BENCHMARK(BM_InversCglsFixedLambda)->Unit(benchmark::kMillisecond);

}  // namespace
