#pragma once
// Synthetic data sets: the standard electrode arrays along a line of equally
// spaced electrodes and the surface-to-borehole and borehole-to-borehole
// layouts, with a homogeneous apparent resistivity and an error estimate.
#include <Eigen/Dense>
#include <string>

#include "data/dataset.hpp"

namespace veld {

// Array types, numbered as the synthetic-data dialog offers them.
enum SynthArray : int {
    kWenner = 1,
    kPolePole = 2,
    kDipoleDipole = 3,
    kWennerGamma = 4,
    kWennerBeta = 5,
    kPoleDipole = 6,        // A, gap n, M N; B at infinity
    kSchlumberger = 7,
    kDipolePole = 8,        // N M, gap n, A; counted from the end of the line
    kDipoleGradient = 9,    // dipole-dipole, then the gradient block
    kSurfaceHole = 10,      // surface current electrodes, potentials in each borehole
    kHoleHole = 11,         // between every pair of boreholes; higher values act alike
};

// Electrode numbers of the configurations, one entry per datum (0: at infinity).
struct Quadrupoles {
    Eigen::VectorXi a, b, m, n;
    Eigen::Index size() const { return a.size(); }
};

// Configurations of a surface array (types 1..9) on nel electrodes for the
// separations nmin..nmax, in the order separation by separation and, within
// one, by start electrode. With enlarge on the arrays of free dipole length
// (3, 6, 7, 8, 9), the dipole length grows by one every `every` separations
// (0: stays 1) and the step between starts by one every `shift` (0: 1).
// Type 9 ends with the gradient block (1, nel, i+1, i+2), i = 1..nel-3.
// The counts are not checked here beyond what the loops need.
Quadrupoles surfaceConfigurations(int nel, int arr, int nmin, int nmax, bool enlarge = false, int every = 0,
                                  int shift = 0);

// Everything the synthetic-data dialog sets up. Counts are kept as typed and
// checked to be whole numbers by synthdata2d.
struct SynthSurvey {
    double nel = 0;             // electrodes on the line
    double first = 0;           // x of electrode 1, m
    double spacing = 1;         // electrode spacing along the line, m
    int arr = kWenner;
    double nmin = 1, nmax = 1;  // separations, in electrode spacings
    bool enlarge = false;
    double every = 0, shift = 0;
    Eigen::VectorXd bpos;       // borehole x positions, m (types 10, 11)
    double bdeps = 0;           // borehole depth, m
    double bspacing = 1;        // electrode spacing in the boreholes, m
    bool tdip = false, rdip = false;
    double reslevel = 100;      // apparent resistivity of every datum, Ohm m
    bool ip = false;            // zero IP values
    double proz = 3;            // %
    double umin = 0.1;          // mV
    double current = 100;       // mA
    double elvar = 0;           // electrode position error, m; <= 0: none
};

// The complete data set of a survey: electrodes (surface line at z = 0;
// boreholes at depths bspacing, 2*bspacing, ... down to bdeps), a, b, m, n,
// r = reslevel, ip = 0 when asked for, k, and
// err = estimateerror(proz, umin/1000, current/1000) + electrodeerr2d(elvar)
// when elvar > 0. No other field is set. Configurations without a finite
// geometric factor (a pole on the bisector of a current dipole) are left out. Throws veld::Error, naming the
// setting, for counts that are not positive whole numbers, too few electrodes
// for the array, nmin > nmax, non-positive spacings, depth or resistivity,
// negative error settings or a non-positive current, non-finite values, a
// layout that gives no data or more data than kMaxSynthData, and errors that
// are not positive.
DataSet synthdata2d(const SynthSurvey& s);

inline constexpr Eigen::Index kMaxSynthData = 2000000;

// "41elec, 780data, err=3.0%-5.2%": electrodes, data and the error range.
std::string synthSummary(const DataSet& N);

}  // namespace veld
