#include "veldbatch/batchsens.hpp"

#include <fmt/printf.h>

#include <chrono>
#include <filesystem>

#include "base/error.hpp"
#include "base/matfile.hpp"
#include "base/message.hpp"
#include "forward/sensitivity.hpp"
#include "veldbatch/settings.hpp"

namespace veld::batch {
namespace {

using Eigen::Index;

bool sameVector(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    return a.size() == b.size() && (a.array() == b.array()).all();
}

}  // namespace

Eigen::MatrixXd calcsens2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N) {
    const Index nc = (x.size() - 1) * (z.size() - 1);
    const auto t0 = std::chrono::steady_clock::now();
    message("Sensitivity Integration...");
    Eigen::MatrixXd S(N.a.size(), nc);
    sensitivityRows(x, z, N, [&](Index l, const double* row) { S.row(l) = Eigen::Map<const Eigen::RowVectorXd>(row, nc); });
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
        S = batch::calcsens2d(x, z, N);
        MatVars vars(cache);
        vars.set("xsave", MatValue(Eigen::MatrixXd(x)));
        vars.set("zsave", MatValue(Eigen::MatrixXd(z)));
        vars.set("S", MatValue(S));
        writeMat(cache, vars);
    }
    return S;
}

}  // namespace veld::batch
