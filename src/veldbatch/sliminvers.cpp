/*
 * Runs one inversion step through invers with the batch program's option values. Both public
 * overloads end in step(), which fills unset options in a private copy and hands invers a chooser
 * that answers sweeps with slimlkurv. The overloads differ only in how the matrix reaches the
 * Sensitivity: copied from a const S, or moved in and back out.
 */
#include "veldbatch/sliminvers.hpp"

#include "inversion/invers.hpp"
#include "veldbatch/slimlkurv.hpp"

namespace veld::batch {
namespace {

class CornerChooser : public LambdaChooser {
public:
    std::optional<Eigen::Index> choose(const Sweep& sweep) override { return slimlkurv(sweep.rho, sweep.eta); }
};

SlimStep step(const Sensitivity& S, const Eigen::VectorXd& dR, const InvOptions& INV, const Eigen::VectorXd& err,
              const Eigen::VectorXd& dM0, const Eigen::VectorXd& x, const Eigen::VectorXd& z) {
    InvOptions inv = INV;
    inv.lam = inv.lam.value_or(0);
    inv.redu = inv.redu.value_or(0);
    inv.method = inv.method.value_or(0);
    inv.auto_ = inv.auto_.value_or(0);
    inv.weight = inv.weight.value_or(0);
    inv.mico = inv.mico.value_or(0);
    inv.rbnorm = inv.rbnorm.value_or(0);
    inv.rbzfak = inv.rbzfak.value_or(1);
    // Both sweep modes pick the corner themselves; no window asks.
    if (!(*inv.auto_ > 1)) inv.auto_ = 0;

    CornerChooser corner;
    InversContext ctx;
    ctx.x = x;
    ctx.z = z;
    // invers gets a bare pointer, so corner must outlive the call below.
    ctx.chooser = &corner;
    const InversResult res = invers(S, dR, inv, err, dM0, ctx);
    return {res.dM, res.lam};
}

}  // namespace

SlimStep sliminvers(const Eigen::MatrixXd& S, const Eigen::VectorXd& dR, const InvOptions& INV,
                    const Eigen::VectorXd& err, const Eigen::VectorXd& dM0, const Eigen::VectorXd& x,
                    const Eigen::VectorXd& z) {
    return step(Sensitivity(S), dR, INV, err, dM0, x, z);
}

SlimStep sliminvers(Eigen::MatrixXd& S, const Eigen::VectorXd& dR, const InvOptions& INV, const Eigen::VectorXd& err,
                    const Eigen::VectorXd& dM0, const Eigen::VectorXd& x, const Eigen::VectorXd& z) {
    Sensitivity lent(std::move(S));
    // Moves the matrix back on return and on a throw alike. It must be declared after lent, so
    // that it is destroyed first, while lent still holds the matrix.
    struct GiveBack {
        Sensitivity& from;
        Eigen::MatrixXd& to;
        ~GiveBack() { to = std::move(std::get<Eigen::MatrixXd>(from)); }
    } back{lent, S};
    return step(lent, dR, INV, err, dM0, x, z);
}

}  // namespace veld::batch
