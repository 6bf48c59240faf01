/*
 * Computes relative errors from measured voltages where these match the factors in number, and
 * otherwise from the voltage implied by resistivity, factor and current. The second overload
 * builds on the first and uses its errors to scale random noise.
 */
#include "data/estimateerror.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include "base/error.hpp"
#include "base/message.hpp"

namespace veld {

Eigen::VectorXd estimateerror(const DataSet& N, double proz, double Umin, double I) {
    const Eigen::Index nk = N.k.size();
    if (N.u && N.u->size() == nk) return ((Umin / N.u->array()).abs() + proz / 100).matrix();

    const Eigen::Index nd = N.r.size();
    if (nk != nd && nk != 1)
        throw Error(fmt::format("Geometric factors ({}) and apparent resistivities ({}) differ in number",
                                nk, nd));
    // A single value stands for every datum.
    auto spread = [nd](const Eigen::VectorXd& v) -> Eigen::ArrayXd {
        if (v.size() == 1) return Eigen::ArrayXd::Constant(nd, v[0]);
        return v.array();
    };
    const Eigen::ArrayXd k = spread(N.k);
    const Eigen::ArrayXd current =
        N.i && N.i->size() == nk ? spread(*N.i) : Eigen::ArrayXd::Constant(nd, I);
    return (Umin * (k / N.r.array()).abs() / current + proz / 100).matrix();
}

NoisyData estimateerror(const DataSet& N, double proz, double Umin, double I, std::mt19937_64& rng) {
    NoisyData res;
    res.err = estimateerror(N, proz, Umin, I);
    // The voltage branch follows the length of k, so a single k and u can yield one error for many
    // data.
    if (res.err.size() != N.r.size())
        throw Error(fmt::format("Errors ({}) and apparent resistivities ({}) differ in number",
                                res.err.size(), N.r.size()));
    std::normal_distribution<double> gauss;
    Eigen::ArrayXd noise(res.err.size());
    for (Eigen::Index i = 0; i < noise.size(); ++i) noise[i] = gauss(rng) * res.err[i];
    res.out = (N.r.array() * (1 + noise)).matrix();
    // Eigen's minCoeff and maxCoeff need at least one element.
    if (noise.size() > 0) {
        const Eigen::ArrayXd a = noise.abs() * 100;
        message(fmt::sprintf("Error min=%.1f%% max=%.1f%% mean=%.1f%%", a.minCoeff(), a.maxCoeff(), a.mean()));
    }
    return res;
}

}  // namespace veld
