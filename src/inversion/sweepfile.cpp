#include "inversion/sweepfile.hpp"

#include <matio.h>

#include <system_error>

#include "base/error.hpp"

namespace veld {
namespace {

bool writeRow(mat_t* mat, const char* name, const Eigen::VectorXd& v) {
    size_t dims[2] = {1, static_cast<size_t>(v.size())};
    Eigen::VectorXd copy = v;
    matvar_t* var = Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, copy.data(), 0);
    if (!var) return false;
    const int rc = Mat_VarWrite(mat, var, MAT_COMPRESSION_ZLIB);
    Mat_VarFree(var);
    return rc == 0;
}

}  // namespace

void writeSweepFile(const std::filesystem::path& path, const Eigen::VectorXd& rho,
                    const Eigen::VectorXd& eta, const Eigen::VectorXd& ak) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    mat_t* mat = Mat_CreateVer(tmp.c_str(), nullptr, MAT_FT_MAT5);
    if (!mat) throw FileError(path.string(), "Could not create the sweep file");
    const bool ok = writeRow(mat, "rho", rho) && writeRow(mat, "eta", eta) && writeRow(mat, "ak", ak);
    Mat_Close(mat);
    std::error_code ec;
    if (!ok) {
        std::filesystem::remove(tmp, ec);
        throw FileError(path.string(), "Could not write the sweep file");
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        throw FileError(path.string(), "Could not write the sweep file");
    }
}

}  // namespace veld
