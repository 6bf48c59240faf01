#pragma once
// Selecting data by a quantity, a relation and a value, and deleting them
// together with the electrodes selected by position.
#include <Eigen/Dense>
#include <string>

#include "data/dataset.hpp"
#include "data/delmeasurement.hpp"

namespace veld {

// Quantities, numbered as the selection dialog offers them.
enum DataQuantity : int {
    kQRho = 1,          // apparent resistivity, Ohm m
    kQError = 2,        // error, %
    kQPosition = 3,     // electrode x positions of the datum, m
    kQFactor = 4,       // |k|, m
    kQIp = 5,           // IP value, mrad
    kQCurrent = 6,      // |I|, A
    kQVoltage = 7,      // |U|, V
    kQMisfit = 8,       // 100 (1 - R / r), %
    kQReciprocity = 9,  // 100 |rez|, %
};

enum DataRelation : int { kGreater = 1, kLess = 2, kEqual = 3 };

// Unit label of a quantity ("Om", "%", "m", "mrad", "A", "V").
std::string quantityUnit(int quantity);

// One value per datum of the quantity; the position quantity gives N.r.
// A single current or geometric factor stands for every datum. R is the
// model response (quantity 8 only). Throws veld::Error naming what is
// missing when the data set (or R) lacks the quantity.
Eigen::VectorXd quantityValues(const DataSet& N, const Eigen::VectorXd& R, int quantity);

struct DataSelection {
    DeleteMask zeig;         // per datum: matches the criterion
    Eigen::VectorXi fdel;    // 1-based numbers of the matching data, ascending
    Eigen::VectorXi eldel;   // 1-based electrodes whose x matches (position quantity only)
    bool empty() const { return fdel.size() == 0; }
};

// The data whose quantity is greater than, less than or equal to value. For
// the position quantity a datum is compared by its largest (greater), its
// smallest (less) or any (equal) electrode position, and the electrodes
// that satisfy the criterion are selected too, so every datum using one of
// them is selected as well. A value that is not a number matches nothing.
DataSelection selectdata(const DataSet& N, const Eigen::VectorXd& R, int quantity, int relation, double value);

// Removes the electrodes (1-based, any order) and renumbers a, b, m, n to
// the remaining ones (0 stays 0). Throws veld::Error when a datum still
// refers to one of them or a number lies outside the table.
DataSet delelectrodes(const DataSet& N, const Eigen::VectorXi& electrodes);

}  // namespace veld
