#pragma once
// Fuzzy c-means clustering of model cells, the proposal of a cluster count
// from the curvature of the clustering cost, and the one-step fit of one
// value per cluster.
#include <Eigen/Dense>
#include <optional>
#include <vector>

namespace veld {

struct FcmParams {
    int c = 2;                    // number of clusters, used while partition is empty
    Eigen::MatrixXd partition;    // start memberships (objects x clusters); sets c
    double m = 2;                 // fuzziness exponent
    double e = 1e-4;              // stop when no membership grows by more than e
    int maxiter = 1000;           // passes at most
};

struct FcmResult {
    Eigen::MatrixXd f;            // memberships of the last update, objects x c, rows sum to 1
    Eigen::MatrixXd d;            // distances of every object to every centre of the last pass
    Eigen::MatrixXd v;            // centres, c x features
    int iter = 0;                 // passes made
    std::vector<double> cost;     // objective of every pass
    bool converged = true;        // false: stopped by maxiter
};

// X: one row per object, one column per feature. Random start centres come
// from a generator set to the same state on every call, so equal input gives
// equal output.
FcmResult fcmcluster(const Eigen::MatrixXd& X, const FcmParams& p);

// Curvature of the cost curve y (y[0] for one cluster) at j clusters
// (1-based, 2 <= j < y.size()) from central differences.
double costCurvature(const std::vector<double>& y, std::size_t j);

// The first cluster count j >= 2 whose curvature is below that of j - 1 (the
// curvature at one cluster counts as 0); nothing while no such j exists.
std::optional<int> clusterProposal(const std::vector<double>& y);

// Per object: 1-based number of the cluster with the largest membership (the
// lowest number on ties) and that membership.
struct HardClusters {
    Eigen::VectorXi cl;
    Eigen::VectorXd mf;
};
HardClusters hardClusters(const Eigen::MatrixXd& f);

// Least-squares solution of A dm = dR (columns: response of each cluster value).
// A rank-deficient A (clusters the data cannot tell apart) gets the
// minimum-norm solution; rank tells how many columns were independent.
struct ClusterUpdate {
    Eigen::VectorXd dm;
    Eigen::Index rank = 0;
};
ClusterUpdate clusterUpdate(const Eigen::MatrixXd& A, const Eigen::VectorXd& dR);

// M with every cell equal to values(i) set to newValues(i); each cell is
// matched against its value before any replacement.
Eigen::MatrixXd replaceValues(const Eigen::MatrixXd& M, const Eigen::VectorXd& values,
                              const Eigen::VectorXd& newValues);

}  // namespace veld
