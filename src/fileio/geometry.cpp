#include "fileio/geometry.hpp"

#include <cmath>
#include <numbers>

namespace veld::fileio {
namespace {

// Half-space factor: 4 pi / sum over A(+), B(-) and M(+), N(-) of
// 1/r + 1/r' (r' to the source mirrored in the surface).
Eigen::VectorXd halfspace(const DataSet& N, int depthCol, bool zeroDepth) {
    const Eigen::Index nd = N.a.size();
    Eigen::VectorXd k(nd);
    const Eigen::Index nc = N.elec.cols();
    auto pos = [&](int e) -> Eigen::VectorXd {
        Eigen::VectorXd p = N.elec.row(e - 1).transpose();
        if (zeroDepth && depthCol < nc) p(depthCol) = 0;
        return p;
    };
    auto term = [&](int src, int pot) {
        Eigen::VectorXd s = pos(src), p = pos(pot);
        Eigen::VectorXd sm = s;
        if (depthCol < nc) sm(depthCol) = -sm(depthCol);
        return 1.0 / (s - p).norm() + 1.0 / (sm - p).norm();
    };
    for (Eigen::Index l = 0; l < nd; ++l) {
        const int A = N.a(l), B = l < N.b.size() ? N.b(l) : 0, M = N.m(l),
                  Nn = l < N.n.size() ? N.n(l) : 0;
        double sum = 0;
        if (A > 0 && M > 0) sum += term(A, M);
        if (A > 0 && Nn > 0) sum -= term(A, Nn);
        if (B > 0 && M > 0) sum -= term(B, M);
        if (B > 0 && Nn > 0) sum += term(B, Nn);
        double v = 4 * std::numbers::pi / sum;
        if (std::isfinite(v)) v = std::round(v * 1e12) / 1e12;
        k(l) = v;
    }
    return k;
}

}  // namespace

Eigen::VectorXd konf2d(const DataSet& N) { return halfspace(N, 1, false); }

Eigen::VectorXd konf(const DataSet& N) {
    if (N.elec.cols() > 2) return halfspace(N, 2, false);
    if (N.elec.rows() > 0) {
        const Eigen::RowVectorXd first = N.elec.row(0);
        const double ends = (N.elec.row(N.elec.rows() - 1) - first).norm();
        const double toMean = (N.elec.colwise().mean() - first).norm();
        if (ends < toMean) return Eigen::VectorXd::Ones(1);
    }
    return konf2d(N);
}

}  // namespace veld::fileio

#include <cstdio>
#include <fmt/printf.h>

#include "fileio/datafiles.hpp"
#include "fileio/textfile.hpp"

namespace veld::fileio {

DataSet profilesOf(const DataSet& N) {
    (void)N;
    throw Error("Cutting profiles from a three-coordinate layout is not available yet");
}

DataSet pickProfile(const DataSet& N, const std::string& file, Prompter* prompter) {
    const DataSet P = profilesOf(N);
    const std::size_t le = P.zweid ? P.zweid->size() : 0;
    if (le == 0) {
        std::puts("No profiles found!");
        std::fflush(stdout);
        return DataSet{};
    }
    if (le == 1) return P.zweid->front();
    std::optional<std::string> ans;
    if (prompter) ans = prompter->inputdlg(fmt::sprintf("%dprofiles present. Specify number!", le), "", "");
    if (!ans) throw Cancelled(file + ": reading cancelled, no profile was chosen");
    const auto v = parseNumber(trim(*ans));
    if (!v || *v != std::floor(*v) || *v < 1 || *v > static_cast<double>(le))
        throw Error(fmt::sprintf("%s: profile number must be a whole number from 1 to %d", file, le));
    return (*P.zweid)[static_cast<std::size_t>(*v) - 1];
}

}  // namespace veld::fileio
