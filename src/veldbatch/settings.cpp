/*
 * Supplies the starting settings of a batch run, prints the option help and converts words from
 * the command line. Numeric option values go through one strict parser, which throws an error
 * naming the option instead of returning a partly read number. Model file names are derived from
 * data file names by swapping the extension.
 */
#include "veldbatch/settings.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/error.hpp"
#include "base/paths.hpp"

namespace veld::batch {

// Only INV and FOR are filled in here; the error model, layer counts, iteration limit and the rest
// keep the member initialisers of Settings.
Settings Settings::defaults() {
    Settings s;
    s.INV.weight = 1;
    s.INV.lam = 30;
    s.INV.lbound = 0;
    s.INV.linesearch = 1;
    s.INV.glob = 1;
    s.INV.lolo = 1;
    s.INV.method = 0;
    s.INV.redu = 2;
    // Above 1, so sliminvers passes it on unchanged instead of resetting it to 0.
    s.INV.auto_ = 2;
    s.FOR.method = 0;
    s.FOR.zref = 1;
    s.FOR.refine = 0;
    s.FOR.fillup = 1;
    return s;
}

void helptext(std::FILE* out) {
    static const char* const lines[] = {
        "VELDBATCH - Script version of Veldrin\n",
        "--------------------------------------\n",
        "veldbatch <options> datafile1 <datafile2 ...>\n",
        "Options: (switch-value-pairs are without blank!)\n",
        "-h\t\t\tdisplay this help text\n",
        "-C\t\t\tCheck only, do not compute anything\n",
        "-llambda\tset regularization parameter [30]\n",
        "-O\t\t\toptimize regularization parameter [no]\n",
        "-ooutfile\tset name of model outputfile [as datafile]\n",
        "-smodelfile\tset starting model [homogeneous]\n",
        "-S1dfile\tload layered model from 1d file\n",
        "-1\t\t\testimate 1D-model from data\n",
        "-ctype  \tconstraints [1st order smoothness]\n",
        "   0=equal,5=coverage weighted,1=1st order smoothness\n",
        "   2/3/4=2nd order smoothness(dirichlet, neumann, modified boundaries)\n",
        "-ptype  \tparameter reduction for badly covered cells [combine]\n",
        "   0=no reduction,1=delete,2=combine,3=delete&combine\n",
        "-Eerror\t\tError level in percent [3]\n",
        "-Icurrent\tDriving current in mA [100]\n",
        "-Uvolterr\tVoltage error in microVolts [100]\n",
        "-Lbound\t\tlower resistivity bound in Ohmm [0]\n",
        "-frefine\tforward refinement steps [1]\n",
        "-imaxiter\tmaximum iterations [inf]\n",
    };
    for (const char* l : lines) std::fputs(l, out);
    std::fputs("\n", out);
}

double optionNumber(const std::string& word) {
    const std::string value = word.size() > 2 ? word.substr(2) : std::string();
    const char* begin = value.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const double v = std::strtod(begin, &end);
    // Only a plain decimal literal is a number: no hex, inf or nan spellings.
    const bool plain = value.find_first_not_of("+-.0123456789eE") == std::string::npos;
    // "-l30" gives 30. "-l" fails as empty, "-l3x" on its characters, "-l3-4" because strtod stops
    // before the second sign, and "-l1e999" on overflow.
    if (value.empty() || !plain || end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
        throw Error("option " + word.substr(0, 2) + " needs a number, not \"" + value + "\"");
    }
    return v;
}

std::string modelFileName(const std::string& datfile) { return replaceExtension(datfile, ".mod"); }

}  // namespace veld::batch
