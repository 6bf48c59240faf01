/*
 * Turns the settings of the dialog into a synthetic data set and puts it into the workspace. The
 * constructor sets start values and then takes the electrode line from the current data, if there
 * is any. create and add both parse the controls through survey, build the result in a local data
 * set and only then replace the current one, after which committed updates the display. show draws
 * the error estimates and first calls create when there is no data.
 */
#include "dialogs/ncreate_form.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/error.hpp"
#include "data/combdata2d.hpp"
#include "dialogs/formtext.hpp"
#include "fileio/textfile.hpp"
#include "plot/pseudosection.hpp"

namespace veld::gui {
namespace {

const char* const kCrossHoleGroup[] = {"bpostext", "bpos", "bdeptext", "bdeps", "bsptext",
                                       "bspacing", "tdip", "rdip", "text21"};
const char* const kEnlargeParameters[] = {"every", "shift", "text27", "text28"};

// Array numbers count the popup entries from 1: 3 is Dipole-Dipole and 7 is Schlumberger. These
// arrays can have their dipoles enlarged.
bool freeDipole(int arr) { return arr == 3 || arr == 6 || arr == 7 || arr == 8 || arr == 9; }

}  // namespace

NcreateForm::NcreateForm(App& a) : DataForm(a) {
    items["arr"] = {"Wenner",
                    "Pole-Pole",
                    "Dipole-Dipole",
                    "Wenner-gamma",
                    "Wenner-beta",
                    "Pole-Dipole",
                    "Schlumberger",
                    "Dipole-Pole",
                    "Dipole-Dipole + gradient",
                    "Surface-Borehole",
                    "Borehole-Borehole"};
    setText("status", "");
    setText("nel", "41");
    setText("first", "0");
    setText("spacing", "1");
    setValue("arr", kWenner);
    setText("nmin", "1");
    setText("nmax", "6");
    setValue("enlarge", 0);
    setText("every", "4");
    setText("shift", "4");
    setText("bpos", "0 20");
    setText("bdeps", "20");
    setText("bspacing", "1");
    setValue("tdip", 0);
    setValue("rdip", 0);
    setText("reslevel", "100");
    setValue("ip", 0);
    setText("proz", "3");
    setText("umin", "0.1");
    setText("current", "100");
    setText("elvar", "0");
    // Needs arr and enlarge to be set already, as it reads both to decide what is visible.
    arrayChosen();

    // The start values above are complete, so without data the dialog keeps them.
    if (!app.ws.N) return;
    const DataSet& n = *app.ws.N;
    setText("status", fmt::sprintf("%delectrodes, %ddata", static_cast<int>(n.elec.rows()), static_cast<int>(n.size())));
    if (n.elec.rows() == 0) return;
    setText("nel", numText(static_cast<double>(n.elec.rows())));
    // Copying through the pointer relies on a column being contiguous, as in Eigen's default
    // column-major storage.
    std::vector<double> x(n.elec.col(0).data(), n.elec.col(0).data() + n.elec.rows());
    // Sorting makes the smallest position the first and brings neighbours together, whatever the
    // electrode order.
    std::sort(x.begin(), x.end());
    setText("first", numText(x.front()));
    // The smallest gap between distinct positions, so the suggestion is a usable spacing.
    double gap = INFINITY;
    // Positions 0 0 2 5 give 2. When all positions are equal the gap stays infinite and the
    // spacing keeps its start value of 1.
    for (std::size_t i = 1; i < x.size(); ++i)
        if (x[i] > x[i - 1]) gap = std::min(gap, x[i] - x[i - 1]);
    if (std::isfinite(gap)) setText("spacing", numText(gap));
}

void NcreateForm::arrayChosen() {
    const int v = value("arr");
    for (const char* tag : kCrossHoleGroup) setVisible(tag, v > 9);
    const bool e = value("enlarge") != 0;
    setVisible("enlarge", freeDipole(v));
    // The parameters need a suitable array and the tick. The tick outlives a change of array, so
    // they reappear on return to a suitable one.
    for (const char* tag : kEnlargeParameters) setVisible(tag, freeDipole(v) && e);
}

void NcreateForm::enlargeToggled() {
    const bool e = value("enlarge") != 0;
    // Ticking again discards values typed earlier.
    if (e) {
        setText("every", "4");
        setText("shift", "4");
    }
    for (const char* tag : kEnlargeParameters) setVisible(tag, e);
}

SynthSurvey NcreateForm::survey() {
    auto number = [&](const char* tag, const char* name) {
        const double v = readNumber(text(tag));
        // An empty box also reads as NaN and is refused here.
        if (std::isnan(v)) throw Error(fmt::format("{}: \"{}\" is not a number", name, text(tag)));
        return v;
    };
    SynthSurvey s;
    s.arr = value("arr");
    // The surface-borehole array passes this test and also takes the borehole branch below, since
    // it needs both the electrode line and the holes.
    if (s.arr <= kSurfaceHole) {
        s.nel = number("nel", "Number of electrodes");
        s.first = number("first", "First electrode");
        s.spacing = number("spacing", "Spacing");
    }
    if (s.arr < kSurfaceHole) {
        s.nmin = number("nmin", "n min");
        s.nmax = number("nmax", "n max");
        s.enlarge = value("enlarge") != 0;
        // Read only under the condition that shows these boxes, so text left in a hidden one
        // cannot stop the survey.
        if (s.enlarge && freeDipole(s.arr)) {
            s.every = number("every", "every");
            s.shift = number("shift", "shift");
        }
    } else {
        // An empty box is an empty list and gets through; only a word that is not a number is
        // refused.
        const auto holes = readNumbers(text("bpos"));
        if (!holes) throw Error(fmt::format("Borehole positions: \"{}\" is not a list of numbers", text("bpos")));
        s.bpos = Eigen::Map<const Eigen::VectorXd>(holes->data(), static_cast<Eigen::Index>(holes->size()));
        s.bdeps = number("bdeps", "Borehole depth");
        s.bspacing = number("bspacing", "Borehole spacing");
        s.tdip = value("tdip") != 0;
        s.rdip = value("rdip") != 0;
    }
    s.reslevel = number("reslevel", "Resistivity");
    s.ip = value("ip") != 0;
    s.proz = number("proz", "Percentage");
    s.umin = number("umin", "Min. voltage");
    s.current = number("current", "Current");
    // The one number box that may be blank, which counts as no position error.
    s.elvar = fileio::trim(text("elvar")).empty() ? 0.0 : number("elvar", "Electrode position error");
    return s;
}

bool NcreateForm::create() {
    return guarded([&] {
        // Building can throw, so the current data is replaced only after it has succeeded.
        DataSet N = synthdata2d(survey());
        app.ws.N = std::move(N);
        committed();
    });
}

void NcreateForm::committed() {
    // Runs after the new set is in place, because the status line below reads it from the
    // workspace.
    ++app.dataMade;
    setText("status", synthSummary(*app.ws.N));
    // The main window shows the set that is now the data.
    app.call("showdata_Callback");
}

bool NcreateForm::add() {
    return guarded([&] {
        DataSet N = synthdata2d(survey());
        // An empty current set is replaced, not combined. The current set goes in first and the
        // new one second.
        if (app.ws.N && !app.ws.N->empty()) N = combdata2d(*app.ws.N, N);
        app.ws.N = std::move(N);
        committed();
    });
}

void NcreateForm::show() {
    // A failed create ends here, so the code below can rely on a data set being present.
    if ((!app.ws.N || app.ws.N->empty()) && !create()) return;
    guarded([&] {
        const DataSet& n = *app.ws.N;
        // The plot needs one error per datum, so a missing or differently sized list is reported
        // instead of drawn.
        if (!n.err || n.err->size() != n.r.size()) throw Error("The data set has no errors");
        MalOptions mal;
        mal.log = 1;
        Axes& ax = freshAxes();
        // Errors are stored as fractions: 0.03 is drawn as 3 percent.
        showdata2d(ax, &app.figs, n, Eigen::VectorXd(*n.err * 100), mal);
        ax.title = "Error estimate in %";
    });
}

}  // namespace veld::gui
