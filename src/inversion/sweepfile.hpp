#pragma once
// The lambda-sweep file read by the choosers: variables rho, eta and ak.
#include <filesystem>

#include <Eigen/Dense>

namespace veld {

// Writes rho, eta and ak (rows, one entry per candidate) to path, replacing
// any earlier file; an error leaves the earlier file in place.
void writeSweepFile(const std::filesystem::path& path, const Eigen::VectorXd& rho,
                    const Eigen::VectorXd& eta, const Eigen::VectorXd& ak);

}  // namespace veld
