#pragma once
// Electrode order of a data set.
#include "data/dataset.hpp"

namespace veld {

// Returns N with its electrode table sorted and a, b, m, n renumbered to
// match; the data keep their order. islinear: sort by x; otherwise by the
// angle around the layout's centre (electrodes laid around a centre).
// Equal keys keep their order. Throws veld::Error for an electrode number
// that is not a row of the table.
DataSet sort2delecs(const DataSet& N, bool islinear = false);

}  // namespace veld
