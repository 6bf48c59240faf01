#pragma once
// Row labels of a pseudosection: the configuration codes of midkonf2d as text.
#include <string>

namespace veld {

// Row label of a configuration code: array letters, dipole factor, separation.
std::string konfLabel(double code);

}  // namespace veld
