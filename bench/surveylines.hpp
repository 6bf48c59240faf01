#pragma once
// Synthetic survey lines over two blocks for the batch benchmarks, and the
// program that writes them as data files for runs of the real programs.
#include <array>
#include <vector>

#include "data/dataset.hpp"
#include "data/getkonf.hpp"
#include "forward/dcfwd2d.hpp"

namespace veld::bench {

// Wenner with all spacings, dipole-dipole with dipoles of 1-5 spacings and
// n = 1-6 (101 electrodes 1 m apart), on the long line Wenner with all
// spacings together with dipole-dipole of 1-4 spacings and n = 1-8 (200
// electrodes 1 m apart), and dipole-dipole of 1-3 spacings and n = 1-6 on 52
// electrodes 5 m apart (738 data).
enum class Survey { Wenner, Dipole, Long, Dipole5m };

inline int electrodes(Survey s) {
    switch (s) {
        case Survey::Long: return 200;
        case Survey::Dipole5m: return 52;
        default: return 101;
    }
}

inline double spacing(Survey s) { return s == Survey::Dipole5m ? 5.0 : 1.0; }

inline const char* label(Survey s) {
    switch (s) {
        case Survey::Wenner: return "Wenner, 101 electrodes";
        case Survey::Dipole: return "dipole-dipole, 101 electrodes";
        case Survey::Dipole5m: return "dipole-dipole, 52 electrodes 5 m apart";
        default: return "Wenner + dipole-dipole, 200 electrodes";
    }
}

inline const char* fileName(Survey s) {
    switch (s) {
        case Survey::Wenner: return "wenner101.dat";
        case Survey::Dipole: return "dipole101.dat";
        case Survey::Dipole5m: return "dipole52x5m.dat";
        default: return "long200.dat";
    }
}

// The survey's data over 100 Ohm m with a conductive and a resistive block,
// placed along the line as on a 100 m line and as deep as the line is long,
// with 3 % errors.
inline DataSet line(Survey survey) {
    const int ne = electrodes(survey);
    const double sp = spacing(survey);
    std::vector<std::array<int, 4>> q;  // a b m n
    auto wenner = [&] {
        for (int s = 1; 3 * s < ne; ++s)
            for (int a = 1; a + 3 * s <= ne; ++a) q.push_back({a, a + 3 * s, a + s, a + 2 * s});
    };
    auto dipole = [&](int smax, int nmax) {
        for (int s = 1; s <= smax; ++s)
            for (int n = 1; n <= nmax; ++n)
                for (int a = 1; a + (n + 2) * s <= ne; ++a) q.push_back({a + s, a, a + (n + 1) * s, a + (n + 2) * s});
    };
    if (survey == Survey::Wenner) wenner();
    if (survey == Survey::Dipole) dipole(5, 6);
    if (survey == Survey::Long) wenner(), dipole(4, 8);
    if (survey == Survey::Dipole5m) dipole(3, 6);
    DataSet N;
    N.elec = Eigen::MatrixXd::Zero(ne, 2);
    for (int e = 0; e < ne; ++e) N.elec(e, 0) = e * sp;
    const auto nd = Eigen::Index(q.size());
    N.a.resize(nd), N.b.resize(nd), N.m.resize(nd), N.n.resize(nd);
    for (Eigen::Index l = 0; l < nd; ++l) N.a(l) = q[l][0], N.b(l) = q[l][1], N.m(l) = q[l][2], N.n(l) = q[l][3];
    N.k = getkonf(N);
    const double L = (ne - 1) * sp, f = L / 100;
    const int nx = 2 * (ne - 1), nz = 20;
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(nx + 1, 0, L), z = Eigen::VectorXd::LinSpaced(nz + 1, 0, 20 * f);
    Eigen::MatrixXd M = Eigen::MatrixXd::Constant(nx, nz, 100);
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < nz; ++j) {
            const double xc = 0.5 * (x(i) + x(i + 1)) / f, zc = 0.5 * (z(j) + z(j + 1)) / f;
            if (zc > 2 && zc < 8 && xc > 25 && xc < 40) M(i, j) = 30;
            if (zc > 3 && zc < 10 && xc > 60 && xc < 75) M(i, j) = 400;
        }
    ForOptions FOR;
    FOR.silent = 1;
    N.r = dcfwd2d(x, z, M, Eigen::VectorXd::Constant(1, 100), N, FOR);
    N.err = Eigen::VectorXd::Constant(nd, 0.03);
    return N;
}

}  // namespace veld::bench
