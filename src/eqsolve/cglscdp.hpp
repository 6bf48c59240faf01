#pragma once
// Weighted, regularised least squares by conjugate gradients on the normal
// equations (CGLS), for one regularisation strength:
//   (A^T D^T D A + lam C) x = A^T D^T D b - lam C dx,
// optionally over parameters y with x = P y. cglscdp takes A stored
// data x cells, cglscdpt the same sensitivity stored cells x data.
#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "base/progress.hpp"
#include "eqsolve/linop.hpp"

namespace veld {

struct CglsResult {
    Eigen::VectorXd x;       // one value per cell
    int iterations = 0;
    bool stopped = false;    // ended by a zero step denominator
};

// D: data weights (one per datum, or one value for all). dx, x0: cell vectors;
// empty or the single value 0 mean zeros.
CglsResult cglscdp(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, double lam,
                   const SpOrScalar& C = 1.0, const Eigen::VectorXd& D = Eigen::VectorXd::Ones(1),
                   const SpOrScalar& P = 1.0, const Eigen::VectorXd& dx = {},
                   const Eigen::VectorXd& x0 = {}, int maxiter = 1000, bool silent = false,
                   Progress& progress = noProgress());
CglsResult cglscdp(const SpMat& A, const Eigen::VectorXd& b, double lam,
                   const SpOrScalar& C = 1.0, const Eigen::VectorXd& D = Eigen::VectorXd::Ones(1),
                   const SpOrScalar& P = 1.0, const Eigen::VectorXd& dx = {},
                   const Eigen::VectorXd& x0 = {}, int maxiter = 1000, bool silent = false,
                   Progress& progress = noProgress());

// At is the sensitivity stored cells x data.
CglsResult cglscdpt(const Eigen::MatrixXd& At, const Eigen::VectorXd& b, double lam,
                    const SpOrScalar& C = 1.0, const Eigen::VectorXd& D = Eigen::VectorXd::Ones(1),
                    const SpOrScalar& P = 1.0, const Eigen::VectorXd& dx = {},
                    const Eigen::VectorXd& x0 = {}, int maxiter = 1000, bool silent = false,
                    Progress& progress = noProgress());
CglsResult cglscdpt(const SpMat& At, const Eigen::VectorXd& b, double lam,
                    const SpOrScalar& C = 1.0, const Eigen::VectorXd& D = Eigen::VectorXd::Ones(1),
                    const SpOrScalar& P = 1.0, const Eigen::VectorXd& dx = {},
                    const Eigen::VectorXd& x0 = {}, int maxiter = 1000, bool silent = false,
                    Progress& progress = noProgress());

// Bytes cglscdp (or cglscdpt) holds at its peak beside its operands: its
// vectors, the maps of the parameter matrix and the product over A.
double cglscdpBytes(const SensShape& A, Eigen::Index np, bool params);

// Shared by the solvers: checks of operand sizes (throw veld::Error) and the
// cell vector that an empty or zero-scalar input stands for.
void checkWeights(const char* who, const Eigen::VectorXd& D, Eigen::Index m);
void checkRegMatrix(const char* who, const SpOrScalar& C, Eigen::Index n);
void checkParamMatrix(const char* who, const SpOrScalar& P, Eigen::Index n);
Eigen::VectorXd cellVector(const char* who, const char* name, const Eigen::VectorXd& v, Eigen::Index n);

}  // namespace veld
