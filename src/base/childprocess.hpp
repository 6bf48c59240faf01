#pragma once
// Numerical work that the program can end at once although it cannot be
// stopped from inside (a LAPACK decomposition): it runs in a child process
// that starts as a copy of this one (memory shared until written), computes,
// sends its matrices back through a pipe and ends. Meanwhile the calling
// thread looks at the Cancel flag and kills the child when it is set.
#include <Eigen/Dense>
#include <functional>
#include <string>
#include <vector>

#include "base/progress.hpp"

namespace veld {

// Runs work() in a child process and returns the matrices it returned.
// - A stop asked for through progress (from any thread) kills the child at
//   once and throws WorkCancelled naming the open piece of progress (stage
//   when the calling thread does not own it).
// - An error that work() throws comes back with its text; memory running out
//   in the child as "<stage> ran out of memory: <figures>" (base/memory.hpp,
//   outOfMemory); a child that ends otherwise
//   as "<stage> ended unexpectedly (signal N)".
// work() runs alone in the child, on one thread: it starts no threads, writes
// no messages and reports no progress. Its memory counts against the budget
// of this process: the caller asks requireMemory() for it beforehand. The
// child hands its matrices over piece by piece and frees what it has sent, so
// that the results are not held twice.
std::vector<Eigen::MatrixXd> runInChildProcess(const std::string& stage, Progress& progress,
                                               const std::function<std::vector<Eigen::MatrixXd>()>& work);

}  // namespace veld
