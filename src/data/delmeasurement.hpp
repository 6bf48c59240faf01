#pragma once
// Removing data from a data set and electrodes no datum uses.
#include <Eigen/Dense>

#include "data/dataset.hpp"

namespace veld {

using DeleteMask = Eigen::Array<bool, Eigen::Dynamic, 1>;

// Removes the data at the given 1-based positions (a position listed twice
// is removed once). Every per-datum field loses those entries: the electrode
// columns, r, k, the optional columns, the row-per-datum matrices (allip,
// allrho, extra) and konf; a field of another length (a single k of a ring,
// elec, topo, the profile lists) stays as it is. An empty list changes
// nothing; a position outside 1..nd is an error.
DataSet delmeasurement(const DataSet& N, const Eigen::Ref<const Eigen::VectorXi>& positions);

// Removes every datum whose mask entry is true; the mask has one entry per datum.
DataSet delmeasurement(const DataSet& N, const Eigen::Ref<const DeleteMask>& mask);

// Removes the data that carry a value the arithmetic cannot take: one that
// is infinite, NaN, or finite but outside the range of usableValue (1e308
// overflows the misfit and the model as Inf does). First those whose
// apparent resistivity, or geometric factor, is such a value (message "Found
// invalid (Inf,NaN) app. res.! Neglecting %d data"), then those whose
// resistance, error, current or voltage is, with the same message naming that
// quantity. IP values are left to the IP inversion. Columns of another length
// than the data (a single current, the single factor of a ring) are not
// looked at. Returns the number of data removed.
Eigen::Index neglectInvalidData(DataSet& N);

// Removes the electrodes that no datum refers to and renumbers a, b, m, n
// (0 stays 0). The remaining electrodes keep their order; other fields are
// carried over unchanged. A data set without data keeps no electrode.
DataSet deldeadelecs(const DataSet& N);

}  // namespace veld
