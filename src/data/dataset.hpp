#pragma once
// The measurement data set N: per-datum columns of equal length nd plus the
// electrode table. Electrode numbers count from 1; 0 is an electrode at infinity.
#include <Eigen/Dense>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veld {

struct DataSet {
    // Electrode table, m: [x z] (z depth, positive down) or [x y z].
    Eigen::MatrixXd elec;
    // Rows of elec for A, B, M, N; 0 = absent (pole at infinity).
    Eigen::VectorXi a, b, m, n;
    Eigen::VectorXd r;  // apparent resistivity, Ohm m
    Eigen::VectorXd k;  // geometric factor, m (a single 1 for a closed ring)

    std::optional<Eigen::VectorXd> rho;  // resistance U/I, Ohm
    std::optional<Eigen::VectorXd> err;  // relative error (0.03 = 3 %)
    std::optional<Eigen::VectorXd> ip;   // IP value, mrad
    std::optional<Eigen::VectorXd> i;    // current, A: one per datum, or one for all
    std::optional<Eigen::VectorXd> u;    // voltage, V
    std::optional<Eigen::MatrixXd> topo; // [position height], m

    // Settings of the last error model stored with the errors: percentage (%)
    // and minimum voltage (mV).
    std::optional<double> proz, umin;

    std::optional<Eigen::VectorXd> konf;   // configuration codes
    std::optional<Eigen::VectorXd> iperr;  // IP errors
    std::optional<Eigen::MatrixXd> allip;  // IP gates, one row per datum
    std::optional<Eigen::MatrixXd> allrho; // resistivity per frequency, one row per datum

    // Profiles cut from a grid layout; absent when there is none.
    std::optional<std::vector<DataSet>> zweid;
    std::optional<std::vector<Eigen::VectorXi>> nr;       // data numbers in the parent set (1-based)
    std::optional<std::vector<std::string>> names;
    std::optional<std::vector<Eigen::MatrixXd>> points;   // end points of each profile

    // Soundings of a sounding list: [AB/2 rhoa] per sounding and their positions.
    std::optional<std::vector<Eigen::MatrixXd>> eind;
    std::optional<Eigen::VectorXd> pos;

    // Per-datum columns no other field names (one row per datum), carried
    // along by sorting, merging and deleting.
    std::map<std::string, Eigen::MatrixXd> extra;

    Eigen::Index size() const { return a.size(); }
    bool empty() const { return a.size() == 0; }
};

// Throws veld::Error, its text starting with who, unless a, b, m and n have
// one entry per datum and every electrode number is 0 (absent) or a row of
// N.elec; with presentAM, A and M must not be absent either.
void checkElectrodeNumbers(const DataSet& N, std::string_view who, bool presentAM = false);

}  // namespace veld
