#pragma once
// Gauss-Legendre quadrature.
#include <vector>

namespace veld {

// Nodes t and weights w of the n-point Gauss-Legendre rule on [0, 1].
void gaussLegendre(int n, std::vector<double>& t, std::vector<double>& w);

}  // namespace veld
