#pragma once
#include <Eigen/Dense>
#include <cstdio>
#include <future>
#include <string>

#include "data/dataset.hpp"
#include "forward/senscache.hpp"

namespace veld::batch {

// Dense sensitivity (data x cells) of a homogeneous half-space on the grid x, z:
// row l = k_l * (AM - MB - AN + NB) of pole-pole kernels, absent poles left out.
// Each distinct pole pair is evaluated once, spread over threads.
Eigen::MatrixXd calcsens2d(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const DataSet& N);

// The sensitivity of N on x, z, from the cache file beside the data file when
// its grid and size match exactly, otherwise computed and cached anew (a
// cache file cut short or damaged among them).
// Console lines ("Sens-File found", "x does not match", ...) go to out.
// With background, a new cache file is written on a thread of its own while
// the caller goes on; background then holds the write, whose get() waits and
// passes on its error. The write reads the returned matrix where its storage
// lies: the matrix may be moved, but neither changed nor freed before
// background->wait() has returned.
Eigen::MatrixXd getsens2d(const std::string& datfile, const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                          const DataSet& N, std::FILE* out = stdout, std::future<void>* background = nullptr);

}  // namespace veld::batch
