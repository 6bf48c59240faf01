#pragma once
// The borehole file: layer depths per borehole position.
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Dense>

namespace veld {

struct Borehole {
    Eigen::VectorXd pos;                  // borehole positions x, m
    std::vector<Eigen::VectorXd> lay;     // layer depths > 0 per borehole
    std::optional<std::vector<Eigen::VectorXi>> nlay;  // nearest z numbers (1-based), with z
};

Borehole loadborfile(const std::string& borfile,
                     const std::optional<Eigen::VectorXd>& z = std::nullopt);

}  // namespace veld
