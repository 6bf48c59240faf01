#pragma once
// The profile the read entry takes from a data set laid out in three
// coordinates (a RESECS export): the profiles come from getpseudos.
#include <string>

#include "data/dataset.hpp"

namespace veld {
class Prompter;
}

namespace veld::fileio {

// The only profile, or the one the user names. No profile is an error naming
// the file; a cancelled question is Cancelled, a number outside the profiles
// an Error.
DataSet pickProfile(const DataSet& N, const std::string& file, Prompter* prompter);

}  // namespace veld::fileio
