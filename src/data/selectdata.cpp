/*
 * Selects data by comparing one value per datum with a threshold, and removes electrodes from a
 * data set. selectdata takes its values from quantityValues, except for the position quantity,
 * where it replaces them with values derived from the electrode x and also lists the matching
 * electrodes. delelectrodes deletes no data: the data using those electrodes must be gone before
 * it is called, or it throws.
 */
#include "data/selectdata.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/error.hpp"

namespace veld {
namespace {

using Eigen::Index;
using Eigen::VectorXd;

// A column of one value per datum, or a single value standing for every datum.
VectorXd perDatum(const VectorXd& v, Index nd, const char* what) {
    if (v.size() == nd) return v;
    if (v.size() == 1) return VectorXd::Constant(nd, v(0));
    throw Error(fmt::format("The {} ({}) do not match the {} data", what, v.size(), nd));
}

// The returned reference points into the optional, so it is valid only as long as the data set it
// came from.
const VectorXd& need(const std::optional<VectorXd>& v, const char* missing) {
    if (!v) throw Error(fmt::format("The data set has no {}", missing));
    return *v;
}

Eigen::VectorXi toIndices(const std::vector<int>& v) {
    Eigen::VectorXi out(static_cast<Index>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) out(static_cast<Index>(i)) = v[i];
    return out;
}

}  // namespace

// An unknown quantity gives an empty label here, whereas quantityValues throws for it.
std::string quantityUnit(int quantity) {
    switch (quantity) {
        case kQRho: return "Om";
        case kQError:
        case kQMisfit:
        case kQReciprocity: return "%";
        case kQPosition:
        case kQFactor: return "m";
        case kQIp: return "mrad";
        case kQCurrent: return "A";
        case kQVoltage: return "V";
        default: return "";
    }
}

VectorXd quantityValues(const DataSet& N, const VectorXd& R, int quantity) {
    const Index nd = N.r.size();
    switch (quantity) {
        case kQRho:
        case kQPosition: return N.r;
        // Errors are stored as fractions, so 0.03 is compared as 3 %.
        case kQError: return 100 * perDatum(need(N.err, "errors"), nd, "errors");
        case kQFactor: return perDatum(N.k, nd, "geometric factors").cwiseAbs();
        case kQIp: return perDatum(need(N.ip, "IP values"), nd, "IP values");
        case kQCurrent: return perDatum(need(N.i, "currents"), nd, "currents").cwiseAbs();
        case kQVoltage: return perDatum(need(N.u, "voltages"), nd, "voltages").cwiseAbs();
        case kQMisfit:
            if (R.size() != nd)
                throw Error(fmt::format("No model response for the {} data: compute the response first", nd));
            // The misfit keeps its sign: r = 100 gives 10 for R = 90 but -10 for R = 110, so a
            // "greater than 5" criterion finds only the first. Factor, current, voltage and
            // reciprocity are compared by magnitude instead.
            return (100 * (1 - R.array() / N.r.array())).matrix();
        case kQReciprocity: {
            const auto it = N.extra.find("rez");
            // The column must hold exactly one value per datum; unlike the currents, a single
            // value is not spread over the data.
            if (it == N.extra.end() || it->second.cols() != 1 || it->second.rows() != nd)
                throw Error("The data set has no reciprocity values");
            return 100 * it->second.col(0).cwiseAbs();
        }
        default: throw Error(fmt::format("Quantity {} does not exist", quantity));
    }
}

DataSelection selectdata(const DataSet& N, const VectorXd& R, int quantity, int relation, double value) {
    if (relation < kGreater || relation > kEqual) throw Error(fmt::format("Relation {} does not exist", relation));
    VectorXd feld = quantityValues(N, R, quantity);
    const Index nd = feld.size();
    std::vector<int> eldel;
    if (quantity == kQPosition) {
        const Index ne = N.elec.rows();
        auto x = [&](int e) {
            if (e < 1 || e > ne) throw Error(fmt::format("Electrode {} is not in the table of {}", e, ne));
            return N.elec(e - 1, 0);
        };
        for (Index d = 0; d < nd; ++d) {
            const double a = x(N.a(d)), m = x(N.m(d));
            // An unused B or N (number 0) repeats the position of its partner, so it changes
            // neither the extremes nor whether the product below is zero.
            const double b = N.b(d) == 0 ? a : x(N.b(d));
            const double n = N.n(d) == 0 ? m : x(N.n(d));
            switch (relation) {
                case kGreater: feld(d) = std::max({a, b, m, n}); break;
                case kLess: feld(d) = std::min({a, b, m, n}); break;
                // The product is zero when an electrode stands at value: for positions 0, 5, 10,
                // 15 and value 5 it is (-5)(0)(5)(10) = 0. The final comparison is therefore made
                // against 0.
                default: feld(d) = (a - value) * (b - value) * (m - value) * (n - value); break;
            }
        }
        // This loop needs the caller's value, so it must run before value is reset to 0 for the
        // equal relation.
        for (Index e = 0; e < ne; ++e) {
            const double xe = N.elec(e, 0);
            if ((relation == kGreater && xe > value) || (relation == kLess && xe < value) ||
                (relation == kEqual && xe == value))
                eldel.push_back(static_cast<int>(e + 1));
        }
        // A datum matches when one of its positions equals the value (a NaN gives NaN products).
        if (relation == kEqual) value = 0;
    }

    DataSelection sel;
    sel.zeig.resize(nd);
    std::vector<int> fdel;
    for (Index d = 0; d < nd; ++d) {
        const double f = feld(d);
        sel.zeig(d) = relation == kGreater ? f > value : relation == kLess ? f < value : f == value;
        if (sel.zeig(d)) fdel.push_back(static_cast<int>(d + 1));
    }
    sel.fdel = toIndices(fdel);
    sel.eldel = toIndices(eldel);
    return sel;
}

DataSet delelectrodes(const DataSet& N, const Eigen::VectorXi& electrodes) {
    const Index ne = N.elec.rows();
    // Slot 0 stays unused so that the 1-based electrode numbers index directly. An electrode
    // listed twice is just marked twice.
    std::vector<bool> gone(static_cast<std::size_t>(ne) + 1, false);
    for (Index j = 0; j < electrodes.size(); ++j) {
        const int e = electrodes(j);
        if (e < 1 || e > ne) throw Error(fmt::format("Electrode {} is not in the table of {}", e, ne));
        gone[e] = true;
    }
    // Maps old numbers to new ones: with five electrodes, deleting 2 and 4 sends 1, 3, 5 to 1, 2,
    // 3.
    std::vector<int> map(static_cast<std::size_t>(ne) + 1, 0);
    Index kept = 0;
    for (Index e = 1; e <= ne; ++e)
        if (!gone[e]) map[e] = static_cast<int>(++kept);

    // All changes go into the copy, so a throw during renumbering leaves N as it was.
    DataSet out = N;
    auto renumber = [&](Eigen::VectorXi& v, const char* which) {
        for (Index d = 0; d < v.size(); ++d) {
            if (v(d) == 0) continue;
            // The range tests come first because gone is indexed with the number only when it lies
            // inside the table.
            if (v(d) < 0 || v(d) > ne || gone[v(d)])
                throw Error(fmt::format("Datum {} uses electrode {} ({}), which is deleted", d + 1, v(d), which));
            v(d) = map[v(d)];
        }
    };
    renumber(out.a, "A");
    renumber(out.b, "B");
    renumber(out.m, "M");
    renumber(out.n, "N");
    Eigen::MatrixXd elec(kept, N.elec.cols());
    // Rows are copied in the same ascending order in which map numbered them, so the new number of
    // an electrode is its new row plus one.
    for (Index e = 1, r = 0; e <= ne; ++e)
        if (!gone[e]) elec.row(r++) = N.elec.row(e - 1);
    out.elec = std::move(elec);
    return out;
}

}  // namespace veld
