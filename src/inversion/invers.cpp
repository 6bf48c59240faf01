/*
 * Computes one model update from a data residual. invers checks the input, lets planStep estimate
 * the peak memory and starts a solver only if that fits. Method 0 hands the unweighted data, the
 * weights, a parameter matrix and a constraint matrix to CGLS; methods 1, 2 and 3 run a truncated
 * SVD, SIRT or CGLS on a row-weighted copy of the sensitivity. Except for SIRT, auto above 1
 * solves for the given lambda alone, and any other value computes a sweep from which
 * chosenFromSweep takes one candidate. planStep repeats the branches and sizes of the solvers, so
 * both must change together.
 */
#include "inversion/invers.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include <Eigen/SVD>
#include <fmt/printf.h>

#include "base/error.hpp"
#include "base/memory.hpp"
#include "base/message.hpp"
#include "eqsolve/cglscdp.hpp"
#include "eqsolve/cglsparcdp.hpp"
#include "eqsolve/normalop.hpp"
#include "eqsolve/regcgls.hpp"
#include "eqsolve/sirt.hpp"
#include "inversion/lkurv.hpp"
#include "inversion/pmatrix.hpp"
#include "inversion/regularisation.hpp"
#include "inversion/sweepfile.hpp"

namespace veld {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using SpMat = Eigen::SparseMatrix<double>;
using Groups = std::vector<std::vector<Index>>;

// The sensitivity stored data x cells; only a transposed one is copied (turned).
struct DataByCells {
    // One of the two pointers is set after dataByCells. They refer to the caller's sensitivity or
    // to turned in this same object, so the sensitivity must outlive it, and a copy of the struct
    // would still point into the original.
    const MatrixXd* dense = nullptr;
    const SpMat* sparse = nullptr;
    SpMat turned;
};

// Fills an object of the caller instead of returning one, because sparse may point at the member
// turned and must stay valid.
void dataByCells(const Sensitivity& S, DataByCells& out) {
    if (const auto* d = std::get_if<MatrixXd>(&S)) {
        out.dense = d;
    } else if (const auto* s = std::get_if<SpMat>(&S)) {
        out.sparse = s;
    } else {
        out.turned = SpMat(std::get<TransposedSens>(S).St.transpose());
        out.sparse = &out.turned;
    }
}

// Lists for each column of P the cells it moves. The values are dropped, since fromGroups writes
// ones; stored zeros are skipped, and a column without entries leaves an empty group.
Groups groupsOf(const SpMat& P) {
    Groups g(static_cast<size_t>(P.cols()));
    for (int k = 0; k < P.outerSize(); ++k)
        for (SpMat::InnerIterator it(P, k); it; ++it)
            if (it.value() != 0.0) g[static_cast<size_t>(it.col())].push_back(it.row());
    return g;
}

Groups identityGroups(Index cells) {
    Groups g(static_cast<size_t>(cells));
    for (Index c = 0; c < cells; ++c) g[static_cast<size_t>(c)] = {c};
    return g;
}

// Inverse of groupsOf: column j gets a 1 in the row of each of its cells. setFromTriplets adds up
// duplicates, so a cell listed twice in one group would count double.
SpMat fromGroups(Index cells, const Groups& groups) {
    std::vector<Eigen::Triplet<double>> t;
    for (size_t j = 0; j < groups.size(); ++j)
        for (Index c : groups[j]) t.emplace_back(c, static_cast<Index>(j), 1.0);
    SpMat P(cells, static_cast<Index>(groups.size()));
    P.setFromTriplets(t.begin(), t.end());
    return P;
}

// Fixed cells drop every parameter that moves them; each group of cells
// becomes one parameter appended after the others.
Groups applyFix(const MatrixXd& FIX, Groups cols, Index cells) {
    // FIX is read in Eigen's column-major order, so with nx rows the cell c lies at row c % nx and
    // column c / nx.
    const double* f = FIX.data();
    std::set<double> groupNumbers;
    for (Index c = 0; c < cells; ++c)
        if (f[c] > 0) groupNumbers.insert(f[c]);
    // A single positive group number discards the grouping passed in and starts again from one
    // parameter per cell.
    if (!groupNumbers.empty()) cols = identityGroups(cells);

    // Maps each cell to the parameter that moves it, or -1 when there is none; if several list the
    // cell, the last one wins.
    auto columnOf = [&](const Groups& g) {
        std::vector<Index> col(static_cast<size_t>(cells), -1);
        for (size_t j = 0; j < g.size(); ++j)
            for (Index c : g[j]) col[static_cast<size_t>(c)] = static_cast<Index>(j);
        return col;
    };
    std::vector<Index> col = columnOf(cols);
    std::vector<bool> drop(cols.size(), false);
    // Dropping works on whole parameters: one fixed cell also freezes the other cells that share
    // its parameter.
    for (Index c = 0; c < cells; ++c)
        if (f[c] == -1 && col[static_cast<size_t>(c)] >= 0) drop[static_cast<size_t>(col[static_cast<size_t>(c)])] = true;
    // Groups are appended in ascending order of their number. With FIX = 0, 2, -1, 2 the third
    // cell is dropped and the second and fourth merge, which leaves the parameters {0} and {1, 3}.
    for (double g : groupNumbers) {
        std::vector<Index> merged;
        for (Index c = 0; c < cells; ++c) {
            if (f[c] != g) continue;
            const Index j = col[static_cast<size_t>(c)];
            // Skipping dropped parameters keeps fixed cells out of a group and stops a parameter
            // from being merged twice.
            if (j < 0 || drop[static_cast<size_t>(j)]) continue;
            merged.insert(merged.end(), cols[static_cast<size_t>(j)].begin(), cols[static_cast<size_t>(j)].end());
            drop[static_cast<size_t>(j)] = true;
        }
        // A group whose cells were all dropped adds no empty parameter.
        if (merged.empty()) continue;
        std::sort(merged.begin(), merged.end());
        cols.push_back(std::move(merged));
        drop.push_back(false);
    }
    Groups kept;
    for (size_t j = 0; j < cols.size(); ++j)
        if (!drop[j]) kept.push_back(std::move(cols[j]));
    return kept;
}

// The strict comparison returns the first of equal minima. rho must not be empty, because the
// result would be 0 even then.
Index smallestMisfit(const VectorXd& rho) {
    Index i = 0;
    for (Index k = 1; k < rho.size(); ++k)
        if (rho(k) < rho(i)) i = k;
    return i;
}

Index choose(const Sweep& sweep, double autoMode, const InversContext& ctx) {
    // The chooser is asked only in mode 0. Its cancel, a missing chooser and mode 1 all end at the
    // L-curve below.
    if (autoMode == 0 && ctx.chooser) {
        if (const auto pick = ctx.chooser->choose(sweep)) {
            // The index comes from outside this code, so it is checked before it selects a column
            // of DM.
            if (*pick < 0 || *pick >= sweep.DM.cols())
                throw Error(fmt::sprintf("Chosen model %d is not one of the %d candidates", *pick + 1,
                                         sweep.DM.cols()));
            return *pick;
        }
    }
    return lcurveChoice(sweep.rho, sweep.eta, sweep.ak);
}

void writeSweep(const Sweep& s, const InversContext& ctx) {
    if (!ctx.sweepFile.empty()) writeSweepFile(ctx.sweepFile, s.rho, s.eta, s.ak);
}

// Writes the sweep, chooses its member and returns that as the step: a rank
// r (truncated and iterative methods) or a damping lambda.
InversResult chosenFromSweep(Sweep sw, double autoMode, const InversContext& ctx, bool rank) {
    // Written before the choice, so the file already exists while the chooser is open and remains
    // if the choice throws.
    writeSweep(sw, ctx);
    const Index k = choose(sw, autoMode, ctx);
    InversResult res;
    if (rank) {
        // Column k holds the model of rank k + 1, so the reported step is 1-based while chosen
        // stays 0-based.
        res.lam = static_cast<double>(k + 1);
        message(fmt::sprintf("Choosing r=%d", k + 1));
    } else {
        res.lam = sw.ak(k);
        message(fmt::sprintf("Choosing lambda(%d)=%.1f", k + 1, sw.ak(k)));
    }
    // The column has to be copied out before sw is moved into the result two lines below.
    res.dM = sw.DM.col(k);
    res.chosen = k;
    res.sweep = std::move(sw);
    return res;
}

VectorXd dataWeights(const VectorXd& err, Index nd) {
    if (err.size() != 1 && err.size() != nd)
        throw Error(fmt::sprintf("%d data errors for %d data", err.size(), nd));
    // The negated comparison also rejects NaN. A zero error would divide by log1p(0) = 0, and an
    // infinite one would give its datum no weight at all.
    for (Index i = 0; i < err.size(); ++i)
        if (!(err(i) > 0) || !std::isfinite(err(i)))
            throw Error("Data errors must be positive and finite");
    // Turns a relative error into the weight of a logarithmic datum: 0.1 gives 1 / log(1.1), about
    // 10.49. A single error stays a vector of length one, which weighted treats as a common
    // factor.
    return err.unaryExpr([](double e) { return 1.0 / std::log1p(e); });
}

template <class Mat>
auto weighted(const VectorXd& D, const Mat& A) {
    // The results are built as named matrix types, so that both returns of a branch agree and no
    // unevaluated Eigen expression leaves the function.
    if constexpr (std::is_same_v<Mat, SpMat>) {
        if (D.size() == 1) return SpMat(D(0) * A);
        return SpMat(D.asDiagonal() * A);
    } else {
        if (D.size() == 1) return MatrixXd(D(0) * A);
        return MatrixXd(D.asDiagonal() * A);
    }
}

InversResult method0(const Sensitivity& S, const VectorXd& dR, const InvOptions& INV, const VectorXd& D,
                     const VectorXd& dM0, const InversContext& ctx, Progress& progress) {
    // The grid vectors hold boundaries, one more than there are cells; empty ones give -1 here and
    // are refused by the next check.
    const Index nx = ctx.x.size() - 1, nz = ctx.z.size() - 1;
    if (nx < 1 || nz < 1) throw Error("The inversion step needs the model grid");
    const Index sim = nx * nz;
    if (sim != sensCellCount(S))
        throw Error(fmt::sprintf("Model grid has %d cells, the sensitivity %d", sim, sensCellCount(S)));

    const double redu = INV.redu.value_or(0);
    const double mico = INV.mico.value_or(0), lamIn = INV.lam.value_or(0);

    // Parameters.
    std::optional<Groups> groups;
    if (redu == 1) groups = groupsOf(pmincov(cellCoverage(S), mico));
    else if (redu == 2) groups = groupsOf(pmatrix2d(ctx.x, ctx.z));
    else if (redu == 3) groups = groupsOf(pmatrix2d(ctx.x, ctx.z, cellCoverage(S), mico));
    const CellConstraints& cc = ctx.constraints;
    // Without a reduction the constraints start from one parameter per cell. With one, its groups
    // are the starting point.
    if (cc.FIX.size() == sim) groups = applyFix(cc.FIX, groups ? *groups : identityGroups(sim), sim);
    if (groups && groups->empty()) throw Error("No model parameter is left free");
    // The scalar 1 stands for the identity when each cell is its own parameter, which saves
    // building a matrix.
    const SpOrScalar P = groups ? SpOrScalar(fromGroups(sim, *groups)) : SpOrScalar(1.0);
    // Releases the group lists before the constraint matrix is built; planStep counts only the
    // kept part of the parameters beside it.
    groups.reset();

    // Regularisation.
    const SpOrScalar C = regularisation(INV, ctx.x, ctx.z, S, cc, dM0).C;

    InversResult res;
    const double autoMode = INV.auto_.value_or(0);
    if (autoMode > 1) {
        const int maxiter = static_cast<int>(INV.maxiter.value_or(1000));
        const bool silent = INV.silent.value_or(0) != 0;
        const VectorXd x0 = VectorXd::Zero(sim);
        // For a single lambda the transposed sensitivity is used as stored through its own solver,
        // so no turned copy is needed here, unlike in the sweep.
        if (const auto* t = std::get_if<TransposedSens>(&S))
            res.dM = cglscdpt(t->St, dR, lamIn, C, D, P, dM0, x0, maxiter, silent, progress).x;
        else if (const auto* d = std::get_if<MatrixXd>(&S))
            res.dM = cglscdp(*d, dR, lamIn, C, D, P, dM0, x0, maxiter, silent, progress).x;
        else
            res.dM = cglscdp(std::get<SpMat>(S), dR, lamIn, C, D, P, dM0, x0, maxiter, silent, progress).x;
        res.lam = lamIn;
        return res;
    }

    Sweep sw;
    sw.ak = sweepLambdas(lamIn);
    DataByCells A;
    dataByCells(S, A);
    ParallelCglsResult par = A.sparse ? cglsparcdp(*A.sparse, dR, C, D, P, sw.ak, 1000, progress)
                                      : cglsparcdp(*A.dense, dR, C, D, P, sw.ak, 1000, progress);
    sw.DM = std::move(par.X);
    sw.rho = par.rho;
    sw.eta = par.eta;
    return chosenFromSweep(std::move(sw), autoMode, ctx, false);
}

// The weighted sensitivity as a dense matrix: a dense one as it is, a sparse
// one converted.
const MatrixXd& denseOf(const MatrixXd& A, MatrixXd&) { return A; }
// The returned reference points into store, which therefore has to live as long as the matrix is
// used.
const MatrixXd& denseOf(const SpMat& A, MatrixXd& store) {
    store = A;
    return store;
}

// thinV: only the right singular vectors of the non-zero singular values
// (those the truncation can use), when all of them would not fit.
template <class Mat>
InversResult tsvd(const Mat& DSin, const VectorXd& DdR, const InvOptions& INV, const InversContext& ctx, bool thinV) {
    MatrixXd store;
    const MatrixXd& DS = denseOf(DSin, store);
    const Index nd = DS.rows();
    const auto t0 = std::chrono::steady_clock::now();
    // The choice between thin and full V comes from planStep, whose memory estimate holds only for
    // that same choice.
    Eigen::BDCSVD<MatrixXd> svd(DS, Eigen::ComputeFullU | (thinV ? Eigen::ComputeThinV : Eigen::ComputeFullV));
    const VectorXd& s = svd.singularValues();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Truncation goes up to half the number of data, rounded down: 7 data allow 3 levels. With 10
    // data and 4 cells the limit of 5 exceeds the 4 singular values, and the check below throws.
    const Index r = nd / 2;
    message(fmt::sprintf("ready(%.2fs) min(sv)= %g, max(sv)= %g", secs,
                         s.size() ? s.minCoeff() : 0.0, s.size() ? s.maxCoeff() : 0.0));
    if (r > s.size())
        throw Error(fmt::sprintf("Truncated SVD: %d singular values for %d data", s.size(), nd));
    // Singular values come in descending order, so the first zero ends the usable ones and the
    // division for xi never meets a zero.
    Index usable = 0;
    while (usable < r && s(usable) > 0) ++usable;
    if (usable < r) message(fmt::sprintf("Truncated SVD: only %d of %d singular values are non-zero", usable, r));
    const VectorXd beta = svd.matrixU().transpose() * DdR;
    const MatrixXd& V = svd.matrixV();
    VectorXd xi(usable);
    for (Index i = 0; i < usable; ++i) xi(i) = beta(i) / s(i);

    InversResult res;
    const double lam = INV.lam.value_or(0);
    if (INV.auto_.value_or(0) > 1) {
        // With auto above 1 lambda is a truncation level, rounded to the nearest integer. A level
        // of zero or below leaves the update at zero.
        const double level = std::round(lam);
        if (level > static_cast<double>(usable))
            throw Error(fmt::sprintf("Truncation level %g exceeds the %d usable singular values", level, usable));
        res.dM = VectorXd::Zero(DS.cols());
        for (Index i = 0; i < static_cast<Index>(std::max(0.0, level)); ++i) res.dM += xi(i) * V.col(i);
        res.lam = lam;
        return res;
    }
    if (usable == 0) throw Error("Truncated SVD: no usable singular value");
    Sweep sw;
    sw.DM.resize(DS.cols(), usable);
    sw.rho.resize(usable);
    sw.eta.resize(usable);
    sw.ak = VectorXd::LinSpaced(usable, 1.0, static_cast<double>(usable));
    // Misfit of truncation level k: the plain (signed) sum of beta(k .. r).
    VectorXd tail(r + 1);
    tail(r) = 0;
    for (Index i = r - 1; i >= 0; --i) tail(i) = tail(i + 1) + beta(i);
    VectorXd acc = VectorXd::Zero(DS.cols());
    double eta = 0;
    // Each level adds one term to the level before, so all candidates cost one pass. As the
    // columns of V are orthonormal, eta is the squared norm of the model: xi = 2, 1 gives 4, then
    // 5.
    for (Index k = 0; k < usable; ++k) {
        acc += xi(k) * V.col(k);
        eta += xi(k) * xi(k);
        sw.DM.col(k) = acc;
        sw.eta(k) = eta;
        sw.rho(k) = tail(k);
    }
    return chosenFromSweep(std::move(sw), INV.auto_.value_or(0), ctx, true);
}

template <class Mat>
InversResult iterative(const Mat& DS, const VectorXd& DdR, const InvOptions& INV, const InversContext& ctx,
                       Progress& progress) {
    InversResult res;
    const double lam = INV.lam.value_or(0);
    if (INV.auto_.value_or(0) > 1) {
        // Here lambda is the iteration count: it is rounded, and negative values become 0.
        res.dM = regcgls(DS, DdR, 1.0, 1e-6, static_cast<int>(std::lround(std::max(0.0, lam))), {}, false, progress).x;
        res.lam = lam;
        return res;
    }
    RegCglsResult h = regcgls(DS, DdR, 0.1, 1e-6, 100, {}, true, progress);
    // Without a single iteration there is no candidate to choose from, so the update is zero, lam
    // stays 0 and no sweep is returned.
    if (h.j == 0) {
        message("Choosing r=0");
        res.dM = VectorXd::Zero(DS.cols());
        return res;
    }
    Sweep sw;
    sw.DM = std::move(h.X);
    sw.rho = h.rhoHist;
    sw.eta = h.etaHist;
    sw.ak = VectorXd::LinSpaced(h.j, 1.0, static_cast<double>(h.j));
    return chosenFromSweep(std::move(sw), INV.auto_.value_or(0), ctx, true);
}

// Reads sizes and non-zero counts only, so planning does not touch the matrix values.
SensShape shapeOf(const Sensitivity& S) {
    SensShape sh;
    sh.nd = sensDataCount(S);
    sh.nc = sensCellCount(S);
    if (const auto* s = std::get_if<SpMat>(&S)) {
        sh.sparse = true;
        sh.nonZeros = double(s->nonZeros());
    } else if (const auto* t = std::get_if<TransposedSens>(&S)) {
        sh.sparse = true;
        sh.transposed = true;
        sh.nonZeros = double(t->St.nonZeros());
    }
    return sh;
}

// A sparse copy of the sensitivity (data x cells).
double sparseCopyBytes(const SensShape& A) {
    // Each non-zero needs a value and an index, 12 bytes with four-byte indices. The last term
    // covers the pointer array of either orientation, nd + 1 or nc + 1 entries.
    return A.nonZeros * double(sizeof(double) + sizeof(SpMat::StorageIndex)) + double(A.nc + A.nd + 2) * sizeof(SpMat::StorageIndex);
}

// Bytes per cell of a matrix that method 0 builds before it solves (measured):
// while it is built, and what stays of it for the solver.
struct SetupCost {
    // built is the peak during construction, kept the share that remains beside whatever comes
    // next.
    double built = 0, kept = 0;
};

// The parameter matrix: the cell groups, their triplets and the matrix.
SetupCost parameterCost(bool params) { return params ? SetupCost{250, 32} : SetupCost{}; }

// The constraint matrix: its factors, their products and the matrix itself.
SetupCost constraintCost(const InvOptions& INV) {
    // The weight selects the kind of constraint matrix and with it the cost; a weight other than 1
    // to 5 adds nothing.
    const double weight = INV.weight.value_or(0);
    if (weight == 1) return {360, 64};
    if (weight == 2 || weight == 3 || weight == 4) return {600, 112};
    if (weight == 5) return {130, 24};
    return {};
}

// What a step will hold at its peak, and how it names itself when that does
// not fit.
struct StepPlan {
    double bytes = 0;
    std::string subject;
    // Passed on to tsvd, which has to follow the plan that was checked.
    bool thinV = false;
};

// Each branch mirrors what method0, tsvd, sirt or iterative will allocate. A matrix added there
// needs its bytes here, or the check in invers lets a step start that does not fit.
StepPlan planStep(const Sensitivity& S, const InvOptions& INV, const InversContext& ctx) {
    const SensShape sh = shapeOf(S);
    const double nd = double(sh.nd), nc = double(sh.nc);
    const std::string size = fmt::sprintf("of %d data x %d cells", sh.nd, sh.nc);
    const double method = INV.method.value_or(0);
    // Data and cell vectors of the step itself: weights, residuals, the update.
    const double own = 8 * (4 * nd + 4 * nc);
    StepPlan plan;
    if (method == 0) {
        const bool params = (INV.redu && (*INV.redu == 1 || *INV.redu == 2 || *INV.redu == 3)) ||
                            ctx.constraints.FIX.size() == sh.nc;
        // The parameters are built first, then the constraints beside them.
        // What their building frees stays with the allocator, mostly in
        // pieces too small for the solver's blocks: the solver comes on top.
        const SetupCost p = parameterCost(params), c = constraintCost(INV);
        // The two peaks do not coincide, so the larger counts. With parameters and weight 1 it is
        // max(250, 32 + 360) = 392 bytes per cell; with weight 5 it is max(250, 32 + 130) = 250.
        const double built = nc * std::max(p.built, p.kept + c.built);
        if (INV.auto_.value_or(0) > 1) {
            plan.bytes = own + built + cglscdpBytes(sh, sh.nc, params);
            plan.subject = "the inversion step (CGLS) " + size;
        } else {
            // The number of lambdas is also the number of candidate columns. A lambda too large
            // for the sweep already throws here, before any memory is requested.
            const Index K = sweepLambdas(INV.lam.value_or(0)).size();
            // A transposed sensitivity is turned for the sweep.
            SensShape turned = sh;
            double copy = 0;
            if (sh.transposed) {
                turned.transposed = false;
                copy = sparseCopyBytes(sh);
            }
            plan.bytes = own + built + copy + cglsparcdpBytes(turned, sh.nc, params, K);
            plan.subject = fmt::sprintf("the inversion step (CGLS over %d lambdas) ", K) + size;
        }
        return plan;
    }
    // Methods 1 to 3 work on a weighted copy (a transposed one turned first).
    const double weightedCopy = sh.sparse ? sparseCopyBytes(sh) * (sh.transposed ? 2 : 1) : 8 * nd * nc;
    if (method == 1) {
        // The dense weighted matrix, the decomposition's two working copies of
        // it and its small square blocks; the left singular vectors; the right
        // ones (all, or those of the non-zero singular values) with a tenth
        // more for the blocks that build them; then the candidates of the
        // sweep.
        const double dense = sh.sparse ? 8 * nd * nc : 0;
        const double diag = std::min(nd, nc);
        const double working = 8 * (2 * nd * nc + 6 * (diag + 1) * (diag + 1));
        const double later = 8 * (nc * std::floor(nd / 2) + 2 * nc);
        // vcols is the number of right singular vectors kept, the one quantity that differs
        // between full and thin V.
        auto total = [&](double vcols) {
            return own + weightedCopy + dense + 8 * nd * nd + 1.1 * 8 * nc * vcols + std::max(working, later);
        };
        plan.bytes = total(nc);
        // Full V is preferred and given up only when it does not fit. For 1000 data and 20000
        // cells its term is 3.52 GB, against 0.176 GB for the thin one. The plan thus depends on
        // the memory available at the time of the call.
        if (!(plan.bytes <= memoryAvailableFor(plan.bytes))) {
            plan.thinV = true;
            plan.bytes = total(diag);
        }
        plan.subject = "the inversion step (truncated SVD) " + size;
    } else if (method == 2) {
        plan.bytes = own + weightedCopy + 8 * (6 * nc + 4 * nd);
        plan.subject = "the inversion step (SIRT) " + size;
    } else {
        const bool sweep = !(INV.auto_.value_or(0) > 1);
        // The 100 must match the iteration limit that iterative passes to regcgls for its sweep.
        const int jmax = sweep ? 100 : static_cast<int>(std::lround(std::max(0.0, INV.lam.value_or(0))));
        plan.bytes = own + weightedCopy + regcglsBytes(sh.nd, sh.nc, jmax, sweep);
        plan.subject = sweep ? "the inversion step (CGLS keeping 100 iterations) " + size
                             : "the inversion step (CGLS) " + size;
    }
    return plan;
}

}  // namespace

VectorXd sweepLambdas(double lam) {
    const double maxlam = 1000, kuh = 0.8;
    const double minlam = lam > 0 ? lam : 1.0;
    // Gives the index of the first lambda below minlam. For minlam 1 it is trunc(1 + 30.96) = 31,
    // so there are 32 values and the last is about 0.99; for 1000 it is 1, giving 1000 and 800.
    const double kmax = std::trunc(1.0 - std::log(maxlam / minlam) / std::log(kuh));
    // A start value such as 2000 lies too far above the largest lambda and makes kmax negative.
    // The negated test also catches NaN, and the upper bound limits the allocation.
    if (!(kmax >= 0) || kmax > 1e6)
        throw Error(fmt::sprintf("No lambda of the sweep lies above %g", minlam));
    const Index K = static_cast<Index>(kmax) + 1;
    VectorXd ak(K);
    for (Index k = 0; k < K; ++k) ak(k) = maxlam * std::pow(kuh, static_cast<double>(k));
    return ak;
}

Index lcurveChoice(const VectorXd& rho, const VectorXd& eta, const VectorXd& ak) {
    // After this check smallestMisfit has at least one candidate in both fallbacks.
    if (rho.size() == 0) throw Error("The sweep has no candidate");
    if (rho.size() < 3) {
        const Index i = smallestMisfit(rho);
        message(fmt::sprintf("Only %d candidates for the L-curve: taking the smallest misfit (%d)",
                             rho.size(), i + 1));
        return i;
    }
    if (const auto mm = lkurv(rho, eta, ak)) return *mm;
    const Index i = smallestMisfit(rho);
    message(fmt::sprintf("The L-curve has no curvature: taking the smallest misfit (%d)", i + 1));
    return i;
}

double inversBytes(const Sensitivity& S, const InvOptions& INV, const InversContext& ctx) {
    return planStep(S, INV, ctx).bytes;
}

InversResult invers(const Sensitivity& S, const VectorXd& dR, const InvOptions& INV, const VectorXd& err,
                    const VectorXd& dM0In, const InversContext& ctx) {
    const Index nd = sensDataCount(S), cells = sensCellCount(S);
    if (dR.size() != nd)
        throw Error(fmt::sprintf("Data residual has %d values, the sensitivity %d data", dR.size(), nd));
    const VectorXd D = dataWeights(err, nd);
    const double method = INV.method.value_or(0);
    if (method != 0 && method != 1 && method != 2 && method != 3)
        throw Error(fmt::sprintf("Unknown inversion method %g", method));
    // Planned and checked before any large matrix is built, so a step that does not fit is refused
    // instead of failing halfway.
    const StepPlan plan = planStep(S, INV, ctx);
    requireMemory(plan.bytes, plan.subject);
    return namingOutOfMemory("The inversion step", [&] {
        VectorXd dM0 = VectorXd::Zero(cells);
        // The deviation counts only when glob is set. Otherwise it is replaced by zeros, and even
        // a wrong length passes unnoticed.
        if (INV.glob && *INV.glob != 0) {
            if (dM0In.size() == cells) dM0 = dM0In;
            else if (!(dM0In.size() == 0 || (dM0In.size() == 1 && dM0In(0) == 0)))
                throw Error(fmt::sprintf("Model deviation has %d values for %d cells", dM0In.size(), cells));
        }
        Progress& progress = ctx.progress ? *ctx.progress : noProgress();
        // Method 0 leaves before the weighting below, because its solvers receive D together with
        // the original residual.
        if (method == 0) return method0(S, dR, INV, D, dM0, ctx, progress);

        const VectorXd DdR = applyWeights(D, dR);
        DataByCells A;
        dataByCells(S, A);
        auto run = [&](const auto& M) -> InversResult {
            // The weighted copy exists beside the turned one when the sensitivity is transposed,
            // which is why planStep counts two sparse copies in that case.
            const auto DS = weighted(D, M);
            if (method == 1) return tsvd(DS, DdR, INV, ctx, plan.thinV);
            if (method == 3) return iterative(DS, DdR, INV, ctx, progress);
            // SIRT returns just the update: lam stays 0, and there is neither a sweep nor a chosen
            // column.
            InversResult r;
            r.dM = sirt(DS, DdR).dm;
            return r;
        };
        if (A.sparse) return run(*A.sparse);
        return run(*A.dense);
    });
}

}  // namespace veld
