#pragma once
// The example Wenner line as a data set, and a model on its grid with some
// structure, for drawing tests.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "data/getkonf.hpp"
#include "data/model.hpp"
#include "forward/modelgrid.hpp"

namespace veld::fixture {

// Data lines of the general-array file: "4 xA zA xB zB xM zM xN zN R ...".
inline DataSet exampleLine() {
    std::ifstream in(std::string(VELD_SOURCE_DIR) + "/examples/permafrost-wenner.dat");
    std::vector<std::array<double, 5>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::vector<double> v;
        double d;
        while (ls >> d) v.push_back(d);
        if (v.size() >= 10 && v[0] == 4) rows.push_back({v[1], v[3], v[5], v[7], v[9]});
    }
    std::vector<double> xs;
    for (const auto& r : rows) xs.insert(xs.end(), r.begin(), r.begin() + 4);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(xs.size()), 2);
    for (size_t i = 0; i < xs.size(); ++i) N.elec(static_cast<Eigen::Index>(i), 0) = xs[i];
    const auto nd = static_cast<Eigen::Index>(rows.size());
    N.a.resize(nd);
    N.b.resize(nd);
    N.m.resize(nd);
    N.n.resize(nd);
    Eigen::VectorXd rho(nd);
    auto num = [&](double x) { return static_cast<int>(std::lower_bound(xs.begin(), xs.end(), x) - xs.begin()) + 1; };
    for (Eigen::Index i = 0; i < nd; ++i) {
        N.a[i] = num(rows[i][0]);
        N.b[i] = num(rows[i][1]);
        N.m[i] = num(rows[i][2]);
        N.n[i] = num(rows[i][3]);
        rho[i] = rows[i][4];
    }
    N.k = getkonf(N);
    N.r = N.k.array() * rho.array();
    N.rho = rho;
    return N;
}

// The start grid of the line with a resistive body in a conductive host and a
// coverage that falls off with depth.
inline Model exampleModel(const DataSet& N) {
    Model Mod = modelfromdata2d(N);
    const Eigen::Index nx = Mod.nx(), nz = Mod.nz();
    Mod.Cov.resize(nx, nz);
    const double xc = (Mod.x[0] + Mod.x[nx]) / 2;
    for (Eigen::Index i = 0; i < nx; ++i)
        for (Eigen::Index j = 0; j < nz; ++j) {
            const double x = (Mod.x[i] + Mod.x[i + 1]) / 2, z = (Mod.z[j] + Mod.z[j + 1]) / 2;
            const double body = std::exp(-std::pow((x - xc) / 80, 2) - std::pow((z - 15) / 10, 2));
            Mod.M(i, j) = 300 * std::pow(30.0, body) * (1 + 0.1 * std::sin(x / 20));
            Mod.Cov(i, j) = std::exp(-z / 8) * (1 + 0.5 * std::cos(x / 30));
        }
    return Mod;
}

}  // namespace veld::fixture
