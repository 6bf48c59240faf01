#pragma once
// Dense resolution analysis of a weighted sensitivity A = D S: its SVD, or its
// GSVD with a constraint factor F, and from either the data and model
// resolution matrices of the regularised problem
//   min |A m - d|^2 + lam |F m|^2.
// The matrices are dense (cells^2 and data^2): resolutionBytes estimates what
// the analysis needs and checkResolutionMemory refuses it beyond the memory
// budget.
#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "base/progress.hpp"

namespace veld {

struct Decomposition {
    Eigen::MatrixXd VD;  // data-space vectors, one column per component
    Eigen::MatrixXd VM;  // SVD: right singular vectors; GSVD: the model-space matrix X (cells x cells)
    Eigen::VectorXd s;   // SVD: singular values, largest first; GSVD: the ratios c_i / mu_i
    Eigen::MatrixXd sm;  // GSVD: the pairs [c_i mu_i]; empty for the SVD
    bool generalised() const { return sm.size() > 0; }
};

// Economy-size SVD of A: VD data x p, VM cells x p, p = min(data, cells).
Decomposition svdDecomposition(const Eigen::MatrixXd& A);

// GSVD of A and F (any number of rows); F enters through a square factor R
// with R^T R = F^T F, so only the product F^T F matters.
Decomposition gsvdDecomposition(const Eigen::MatrixXd& A, const Eigen::SparseMatrix<double>& F);

// Filter factors of the first r components for the regularisation value lam:
// s^2 / (s^2 + lam) of the singular values, c^2 / (c^2 + lam mu^2) of the
// GSVD pairs (1 where mu is 0).
Eigen::VectorXd filterFactors(const Decomposition& d, Eigen::Index r, double lam);

struct ResolutionMatrices {
    Eigen::MatrixXd RD;  // data x data
    Eigen::MatrixXd RM;  // cells x cells
};

// RD = VD_r diag(f) VD_r^T; RM = VM_r diag(f) VM_r^T (SVD) or VM diag(f, 0...) VM^-1
// (GSVD, by a factorisation of VM). f: one factor per used component.
ResolutionMatrices resolutionMatrices(const Decomposition& d, const Eigen::VectorXd& f);

// Coverage-normalised operators of S (data x cells): G = diag(1 / column sums
// of |S|), E = diag(row sums of |S|), RM = (S G)^T E S, RD = S G S^T E.
ResolutionMatrices coverageResolution(const Eigen::MatrixXd& S);

// The same four, each computed in a child process of its own, so that a stop
// asked for through progress ends it at once (the decompositions and
// factorisations cannot be stopped from inside); WorkCancelled then, and the
// caller's records untouched. The results are those of the functions above.
Decomposition svdDecomposition(const Eigen::MatrixXd& A, Progress& progress);
Decomposition gsvdDecomposition(const Eigen::MatrixXd& A, const Eigen::SparseMatrix<double>& F, Progress& progress);
ResolutionMatrices resolutionMatrices(const Decomposition& d, const Eigen::VectorXd& f, Progress& progress);
ResolutionMatrices coverageResolution(const Eigen::MatrixXd& S, Progress& progress);

enum class ResolutionKind { Svd, Gsvd, Coverage };

// Bytes the analysis of nd data and nc cells holds at its peak beside the
// stored sensitivity, its child processes included (they share what they read
// and hand their results over piece by piece): the weighted dense
// sensitivity, the decomposition with its working memory or the resolution
// matrices (the decomposition's memory is given back before the matrices are
// formed). rows: rows of the GSVD's constraint matrix (at least 2 nc are
// assumed).
double resolutionBytes(Eigen::Index nd, Eigen::Index nc, ResolutionKind kind, Eigen::Index rows = 0);

// Refuses, before anything is allocated, an analysis whose estimate exceeds
// what the process may still allocate: "The resolution analysis of <nd> data
// and <nc> cells would need 6.1 GB; 2.9 GB are available: take a coarser model
// grid".
void checkResolutionMemory(Eigen::Index nd, Eigen::Index nc, ResolutionKind kind, Eigen::Index rows = 0);

}  // namespace veld
