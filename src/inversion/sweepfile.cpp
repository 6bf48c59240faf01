/*
 * Turns the three vectors of a lambda sweep into row variables under fixed names and hands them to
 * writeMat in a single call, which reports failures by itself.
 */
#include "inversion/sweepfile.hpp"

#include <vector>

#include "matfile/matfile.hpp"

namespace veld {
namespace {
MatValue row(const Eigen::VectorXd& v) { return MatValue::row(std::vector<double>(v.data(), v.data() + v.size())); }
}  // namespace

void writeSweepFile(const std::filesystem::path& path, const Eigen::VectorXd& rho,
                    const Eigen::VectorXd& eta, const Eigen::VectorXd& ak) {
    MatVars vars;
    vars.set("rho", row(rho));
    vars.set("eta", row(eta));
    vars.set("ak", row(ak));
    writeMat(path.string(), vars);
}

}  // namespace veld
