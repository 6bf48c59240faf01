#pragma once
// Reciprocal pairs: a normal measurement and its reverse, in which the current
// and the potential electrode pairs have swapped roles.
#include <Eigen/Dense>

#include "data/dataset.hpp"

namespace veld {

struct ReciprocalPairs {
    Eigen::VectorXi fi1;  // 1-based data numbers of the normal partners
    Eigen::VectorXi fi2;  // the reverse partner of fi1[j], in the same order
};

struct Reciprocity : ReciprocalPairs {
    Eigen::VectorXd rez;  // per datum: (R1 - R2)/(R1 + R2) on both partners, 0 elsewhere
};

// Finds the pairs. A datum is normal when its larger current electrode number is
// below its larger potential electrode number, reverse when above; the order
// within each electrode pair does not matter. Pairs are matched on the whole
// electrode quadruple; electrodes standing in one place (within
// kSameElectrodeTol) count as one. Pairs come in ascending order of the normal
// quadruple; of repeated configurations the first datum is taken.
ReciprocalPairs getrezpairs(const DataSet& N);

// Pairs and the reciprocity deviation of the apparent resistivities N.r.
Reciprocity getrez(const DataSet& N);

// Pairs and the deviation of the given per-datum values.
Reciprocity getrez(const DataSet& N, const Eigen::Ref<const Eigen::VectorXd>& field);

}  // namespace veld
