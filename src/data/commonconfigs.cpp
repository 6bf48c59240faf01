/*
 * Pairs equal quadruples of two data sets through one ordered map per set, from quadruple to datum
 * index. Walking the first map and looking up each key in the second fills both index lists in
 * step.
 */
#include "data/commonconfigs.hpp"

#include <array>
#include <map>

#include "base/error.hpp"

namespace veld {

using Eigen::Index;

namespace {

using Quad = std::array<int, 4>;

std::map<Quad, Index> firstOccurrence(const DataSet& N) {
    const Index nd = N.a.size();
    if (N.b.size() != nd || N.m.size() != nd || N.n.size() != nd)
        throw Error("The electrode columns a, b, m, n differ in length");
    std::map<Quad, Index> m;
    // emplace leaves an existing key alone, so a repeated quadruple keeps its lowest index.
    for (Index l = 0; l < nd; ++l) m.emplace(Quad{N.a(l), N.b(l), N.m(l), N.n(l)}, l);
    return m;
}

}  // namespace

ConfigPairs commonConfigurations(const DataSet& N1, const DataSet& N2) {
    const auto q1 = firstOccurrence(N1), q2 = firstOccurrence(N2);
    ConfigPairs p;
    for (const auto& [quad, l1] : q1) {
        const auto it = q2.find(quad);
        if (it == q2.end()) continue;
        p.i1.push_back(l1);
        p.i2.push_back(it->second);
    }
    return p;
}

}  // namespace veld
