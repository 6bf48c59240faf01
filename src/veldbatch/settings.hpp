#pragma once
#include <Eigen/Dense>
#include <cstdio>
#include <optional>
#include <string>

#include "base/options.hpp"

namespace veld::batch {

// Error model of the run.
struct ErrorModel {
    double proz = 3;       // percentage error
    double umin = 0.0001;  // voltage error, V
    double curr = 0.1;     // assumed current, A
};

// A start model given with -s, with its grid.
struct StartModel {
    Eigen::MatrixXd M;
    Eigen::VectorXd x, z;
};

// Settings of a run; they carry over from one data file to the next.
struct Settings {
    InvOptions INV;
    ForOptions FOR;
    ErrorModel Err;
    double zmax = 0;
    int nlay = 11;
    int xtra = 5;
    std::optional<StartModel> Ms;
    std::string outfile;
    bool checkonly = false;
    std::string onedfile;
    bool onedinv = false;
    int maxiter = 10;

    static Settings defaults();
};

void helptext(std::FILE* out);

// Parses an option value as a number; text that is not a number is an error
// naming the option.
double optionNumber(const std::string& word);

// Model file name of a data file: its extension replaced by ".mod".
std::string modelFileName(const std::string& datfile);

}  // namespace veld::batch
