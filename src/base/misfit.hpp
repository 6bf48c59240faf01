#pragma once
// Misfit measures and the bounded logarithmic transform.
#include <Eigen/Dense>
#include <limits>

namespace veld {

// Mean squared misfit weighted by the errors, element by element in column
// order. lolo != 0: on logarithms with relative errors,
// ((ln ist - ln soll) / ln(1 + err))^2; lolo == 0: ((ist - soll) / err)^2.
// err holds one value per element or a single value. Element counts that do
// not match are an Error.
double chi2(const Eigen::Ref<const Eigen::MatrixXd>& soll, const Eigen::Ref<const Eigen::MatrixXd>& ist,
            const Eigen::Ref<const Eigen::MatrixXd>& err, double lolo = 1);
double chi2(const Eigen::Ref<const Eigen::MatrixXd>& soll, const Eigen::Ref<const Eigen::MatrixXd>& ist,
            double err = 0.03, double lolo = 1);

// Relative root-mean-square deviation in percent, relative to soll.
double rms(const Eigen::Ref<const Eigen::MatrixXd>& soll, const Eigen::Ref<const Eigen::MatrixXd>& ist);

// m = ln(p - l), or ln(p - l) - ln(u - p) when u > l (u <= l: no upper bound).
double logtrans(double p, double l = 0, double u = -std::numeric_limits<double>::infinity());
Eigen::MatrixXd logtrans(const Eigen::Ref<const Eigen::MatrixXd>& p, double l = 0,
                         double u = -std::numeric_limits<double>::infinity());

// Inverse of logtrans: p = (u e + l) / (1 + e) with e = exp(m) when u > l,
// else e + l.
double ilogtrans(double m, double l = 0, double u = -std::numeric_limits<double>::infinity());
Eigen::MatrixXd ilogtrans(const Eigen::Ref<const Eigen::MatrixXd>& m, double l = 0,
                          double u = -std::numeric_limits<double>::infinity());

}  // namespace veld
