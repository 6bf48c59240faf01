#pragma once
// The 801-point J0 Hankel-transform filter of W. L. Anderson (1982), ACM TOMS 8,
// 344-368 (CC BY 4.0). The numbers are generated at build time from
// data/hankel_anderson_801_1982_j0j1.txt, whose attribution they carry.
//   integral_0^inf f(l) J0(l r) dl  ~=  (1/r) * sum_k hankel801J0[k] * f(hankel801Base[k] / r)

namespace veld {

extern const double hankel801Base[801];  // abscissae, ratio e^0.1
extern const double hankel801J0[801];    // J0 weights

}  // namespace veld
