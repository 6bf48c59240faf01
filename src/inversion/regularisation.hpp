#pragma once
// The regularisation of the inversion step, chosen by INV.weight. The
// resolution analysis builds its constraint from the same function, so both
// regularise alike for every weight value.
#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "base/options.hpp"
#include "eqsolve/linop.hpp"
#include "forward/sensmatrix.hpp"
#include "inversion/invers.hpp"

namespace veld {

// The model term lam * m^T C m as C and a factor F with F^T F = C.
struct Regularisation {
    SpOrScalar C;  // cells x cells, or a multiple of the identity
    SpMat F;       // rows x cells; empty while C is a scalar (F = sqrt(C.scalar) I)
};

// INV.weight: 1 first-order smoothness (rbnorm, rbzfak; XX and ZZ decouple
// neighbours, blocky reweighting by the model deviation dM0); 2, 3, 4
// second-order smoothness with edge rule 0, 1, 2; 5 the inverse coverage of
// every cell (an Error for a cell without coverage); 0 and any other value the
// identity. x, z: cell boundaries; S: the sensitivity (coverage); dM0: one
// value per cell, or empty for zeros.
Regularisation regularisation(const InvOptions& INV, const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                              const Sensitivity& S, const CellConstraints& cc = {},
                              const Eigen::VectorXd& dM0 = {});

}  // namespace veld
