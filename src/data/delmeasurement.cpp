/*
 * Removes data by turning positions, a mask or a scan for unusable values into one keep flag per
 * datum, which then cuts the per-datum fields of a copy. The scan gathers its flags over several
 * quantities and deletes once at the end. Removing unused electrodes is a separate step that
 * leaves the data count alone and rewrites the electrode numbers through a lookup table.
 */
#include "data/delmeasurement.hpp"

#include <cmath>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <vector>

#include "base/error.hpp"
#include "base/message.hpp"
#include "data/usablevalue.hpp"

namespace veld {
namespace {

// Keeps the rows whose flag is true.
template <typename Mat>
Mat keepRows(const Mat& v, const std::vector<bool>& keep, Eigen::Index kept) {
    // kept must equal the number of true flags, since it fixes the size of the result and j runs
    // up to it.
    Mat out(kept, v.cols());
    Eigen::Index j = 0;
    for (Eigen::Index i = 0; i < v.rows(); ++i)
        if (keep[i]) out.row(j++) = v.row(i);
    return out;
}

template <typename Mat>
void cut(Mat& v, const std::vector<bool>& keep, Eigen::Index kept) {
    const auto nd = static_cast<Eigen::Index>(keep.size());
    // The row count alone decides whether a field is per datum. A single k beside 20 data stays
    // whole, but beside one datum it is cut with it.
    if (v.rows() == nd) v = keepRows(v, keep, kept);
}

template <typename Mat>
void cut(std::optional<Mat>& v, const std::vector<bool>& keep, Eigen::Index kept) {
    if (v) cut(*v, keep, kept);
}

DataSet removeData(const DataSet& N, const std::vector<bool>& keep) {
    Eigen::Index kept = 0;
    for (bool k : keep) kept += k;
    if (kept == static_cast<Eigen::Index>(keep.size())) return N;
    DataSet out = N;
    // A new per-datum field of DataSet needs its own line here, or it would keep its old length
    // after a deletion.
    cut(out.a, keep, kept);
    cut(out.b, keep, kept);
    cut(out.m, keep, kept);
    cut(out.n, keep, kept);
    cut(out.r, keep, kept);
    cut(out.k, keep, kept);
    cut(out.rho, keep, kept);
    cut(out.err, keep, kept);
    cut(out.ip, keep, kept);
    cut(out.i, keep, kept);
    cut(out.u, keep, kept);
    cut(out.konf, keep, kept);
    cut(out.iperr, keep, kept);
    cut(out.allip, keep, kept);
    cut(out.allrho, keep, kept);
    for (auto& [name, col] : out.extra) cut(col, keep, kept);
    return out;
}

}  // namespace

DataSet delmeasurement(const DataSet& N, const Eigen::Ref<const Eigen::VectorXi>& positions) {
    const Eigen::Index nd = N.a.size();
    std::vector<bool> keep(nd, true);
    for (Eigen::Index j = 0; j < positions.size(); ++j) {
        const int p = positions[j];
        if (p < 1 || p > nd)
            throw Error(fmt::format("Datum {} cannot be deleted: the data set has {} data", p, nd));
        // Positions 2, 2 and 4 out of 5 data clear two flags, so 3 data are kept; counting the
        // flags later makes repeats harmless.
        keep[p - 1] = false;
    }
    return removeData(N, keep);
}

DataSet delmeasurement(const DataSet& N, const Eigen::Ref<const DeleteMask>& mask) {
    const Eigen::Index nd = N.a.size();
    if (mask.size() != nd)
        throw Error(fmt::format("Deletion mask has {} entries for {} data", mask.size(), nd));
    std::vector<bool> keep(nd);
    for (Eigen::Index i = 0; i < nd; ++i) keep[i] = !mask[i];
    return removeData(N, keep);
}

Eigen::Index neglectInvalidData(DataSet& N) {
    const Eigen::Index nd = N.size();
    DeleteMask gone = DeleteMask::Constant(nd, false);
    // Data are only marked here, so d means the same datum in every pass. One with a bad
    // resistivity and a bad error is counted once, under the resistivity. An absent column or one
    // of another length marks nothing.
    auto take = [&](const Eigen::VectorXd* v, const char* what, const Eigen::VectorXd* alsoBad = nullptr) {
        Eigen::Index count = 0;
        for (Eigen::Index d = 0; d < nd; ++d) {
            const bool bad = (v && v->size() == nd && !usableValue((*v)(d))) ||
                             (alsoBad && alsoBad->size() == nd && !usableValue((*alsoBad)(d)));
            if (bad && !gone(d)) gone(d) = true, ++count;
        }
        if (count > 0)
            message(fmt::sprintf("Found invalid (Inf,NaN) %s! Neglecting %d data", what, static_cast<int>(count)));
    };
    // The pointers lead into N itself and hold because N is not replaced until the passes are
    // over.
    auto opt = [](const std::optional<Eigen::VectorXd>& v) { return v ? &*v : nullptr; };
    take(&N.r, "app. res.", &N.k);
    take(opt(N.rho), "resistances");
    take(opt(N.err), "errors");
    take(opt(N.i), "currents");
    take(opt(N.u), "voltages");
    const Eigen::Index removed = gone.count();
    if (removed > 0) N = delmeasurement(N, gone);
    return removed;
}

DataSet deldeadelecs(const DataSet& N) {
    const Eigen::Index ne = N.elec.rows();
    std::vector<int> map(ne + 1, 0);  // old number -> new number, entry 0 for absent
    const Eigen::VectorXi* cols[] = {&N.a, &N.b, &N.m, &N.n};
    for (const Eigen::VectorXi* c : cols)
        for (Eigen::Index i = 0; i < c->size(); ++i) {
            const int e = (*c)[i];
            if (e < 0 || e > ne)
                throw Error(fmt::format("Electrode number {} in datum {} is not in the electrode "
                                        "table ({} electrodes)",
                                        e, i + 1, ne));
            // In this pass map holds just a used flag; the next loop turns the flags into new
            // numbers. With electrodes 1, 3 and 5 of 5 in use it becomes 0, 1, 0, 2, 0, 3.
            if (e > 0) map[e] = 1;
        }
    DataSet NN = N;
    int used = 0;
    for (Eigen::Index e = 1; e <= ne; ++e)
        if (map[e]) map[e] = ++used;
    if (used == ne) return NN;
    // resize does not preserve the old rows, so they are copied from N.elec.
    NN.elec.resize(used, N.elec.cols());
    for (Eigen::Index e = 1; e <= ne; ++e)
        if (map[e]) NN.elec.row(map[e] - 1) = N.elec.row(e - 1);
    Eigen::VectorXi* out[] = {&NN.a, &NN.b, &NN.m, &NN.n};
    // Old numbers are read from N, not from the copy being rewritten; the range check above
    // guarantees that they index map.
    for (int c = 0; c < 4; ++c)
        for (Eigen::Index i = 0; i < out[c]->size(); ++i) (*out[c])[i] = map[(*cols[c])[i]];
    return NN;
}

}  // namespace veld
