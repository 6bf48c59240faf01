/*
 * Splits a data set into profiles with getpseudos and returns one of them, asking the user only
 * when there are several.
 */
#include "fileio/pickprofile.hpp"

#include <cmath>
#include <fmt/printf.h>

#include "data/getpseudos.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/textfile.hpp"

namespace veld::fileio {

DataSet pickProfile(const DataSet& N, const std::string& file, Prompter* prompter) {
    const DataSet P = getpseudos(N);
    const std::size_t le = P.zweid ? P.zweid->size() : 0;
    if (le == 0)
        throw FileError(file, "No profiles found! The electrodes lie on no line along x or along y");
    if (le == 1) return P.zweid->front();
    // Without a prompter this stays empty, so a choice between several profiles ends in Cancelled.
    std::optional<std::string> ans;
    if (prompter) ans = prompter->inputdlg(fmt::sprintf("%dprofiles present. Specify number!", le), "", "");
    if (!ans) throw Cancelled(file + ": reading cancelled, no profile was chosen");
    const auto v = parseNumber(trim(*ans));
    if (!v || *v != std::floor(*v) || *v < 1 || *v > static_cast<double>(le))
        throw Error(fmt::sprintf("%s: profile number must be a whole number from 1 to %d", file, le));
    // Users count from 1: the answer 2 takes element 1.
    return (*P.zweid)[static_cast<std::size_t>(*v) - 1];
}

}  // namespace veld::fileio
