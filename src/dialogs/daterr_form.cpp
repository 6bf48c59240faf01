/*
 * Turns the texts of the dialog's boxes into one relative error per datum, and previews, stores or
 * extends the errors of the data set. The model is computed and checked completely before anything
 * is stored, and guarded turns a failure into a status text. Errors are kept as fractions and
 * become percent only for texts and pictures. The constructor copies the settings it finds in the
 * data set, and cancel puts that copy back.
 */
#include "dialogs/daterr_form.hpp"

#include <fmt/printf.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "base/textscan.hpp"
#include "data/estimateerror.hpp"
#include "dialogs/formtext.hpp"
#include "dialogs/numberbox.hpp"
#include "fileio/textfile.hpp"
#include "forward/electrodeerr.hpp"
#include "mainwindow/commands.hpp"
#include "plot/pseudosection.hpp"

namespace veld::gui {
namespace {

using Eigen::VectorXd;

// Takes fractions, so 0.03 reads as 3.0%. The vector must not be empty, as minCoeff and maxCoeff
// need at least one value.
std::string stats(const VectorXd& e, bool withMean) {
    std::string s = fmt::sprintf("min=%.1f%% max=%.1f%%", 100 * e.minCoeff(), 100 * e.maxCoeff());
    if (withMean) s += fmt::sprintf(" mean=%.1f%%", 100 * e.mean());
    return s;
}

MalOptions errorPicture() {
    MalOptions mal;
    mal.canot = "err/%";
    return mal;
}

// Every number of a text file, line by line ("#" starts a comment).
VectorXd readErrorFile(const std::string& path) {
    TextLineReader in(path);
    std::vector<double> v;
    std::string line;
    while (in.next(line)) {
        // Without a "#" find returns npos, and substr then keeps the whole line.
        const auto nums = fileio::parseNumberList(std::string_view(line).substr(0, line.find('#')), true);
        if (!nums) in.fail("holds text that is not a number");
        v.insert(v.end(), nums->begin(), nums->end());
    }
    // The Map only views v; returning a VectorXd copies the values before v is destroyed.
    return Eigen::Map<VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

// A complete result that has not been stored yet. err holds fractions, while proz and umin keep
// the units of their boxes, percent and mV.
struct DaterrModel {
    VectorXd err;
    double proz = 0, umin = 0;
    std::optional<double> current;  // A, from the box
};

}  // namespace

DaterrForm::DaterrForm(App& a) : DataForm(a) {
    DataSet& n = N();
    setText("proz", "3");
    setText("umin", "0.1");
    setText("current", "100");
    setText("elvar", "0");
    setText("status", "");
    // Copied before any step can change the data set. An empty optional is kept as empty, so
    // cancel also removes errors that did not exist at the opening.
    err0_ = n.err;
    i0_ = n.i;
    proz0_ = n.proz;
    umin0_ = n.umin;

    if (measuredCurrents()) {
        // This text is not a number, which does no harm because boxCurrent returns before reading
        // the box when every datum has its own current.
        setText("current", "meas.");
        setEnabled("current", false);
    }
    if (n.proz) setText("proz", numText(*n.proz));
    if (n.umin) setText("umin", numText(*n.umin));
    // The data set holds A and the box shows mA: 0.1 becomes "100".
    if (n.i && n.i->size() == 1) setText("current", numText((*n.i)(0) * 1000));
    if (n.err && n.err->size() == n.r.size() && n.r.size() > 0) {
        MalOptions mal = errorPicture();
        // clog is 1 only if the smallest error is above 0, so a single error of 0 switches it off.
        mal.clog = n.err->minCoeff() > 0 ? 1 : 0;
        draw(*n.err, mal);
    }
    buttons(validErrors(n));
}

DataSet& DaterrForm::N() { return app.ws.data(); }

bool DaterrForm::measuredCurrents() {
    const DataSet& n = N();
    return n.i && n.i->size() == n.r.size();
}

// Three cases: a current per datum makes the box irrelevant; with a voltage per datum an unusable
// box gives nothing instead of an error; otherwise the box must hold a number above 0. A text of
// "150" returns 0.15.
std::optional<double> DaterrForm::boxCurrent() {
    const DataSet& n = N();
    if (measuredCurrents()) return std::nullopt;
    const forms::Range r = forms::Range::above(0, "a number above 0 (mA)");
    // Measured voltages decide the errors without any current.
    if (n.u && n.u->size() == n.k.size()) {
        const double mA = readNumber(text("current"));
        return r.holds(mA) ? std::optional(mA / 1000) : std::nullopt;
    }
    return forms::requireNumber(text("current"), "Current", r) / 1000;
}

namespace {

// Why datum j has no usable error: the term that is infinite or undefined.
std::string unusableError(const DataSet& n, Eigen::Index j, double err) {
    // Builds the message from the first cause that applies. With a voltage per datum only that
    // voltage is examined. For j = 2 and a voltage of 0, an infinite error reads "Datum 3 gets an
    // error of Inf: its voltage is 0; ...".
    std::string why;
    const bool perVoltage = n.u && n.u->size() == n.k.size();
    if (perVoltage && (*n.u)(j) == 0) why = "its voltage is 0";
    else if (!perVoltage && n.r(j) == 0) why = "its apparent resistivity is 0";
    else if (!perVoltage && n.i && n.i->size() == n.r.size() && (*n.i)(j) == 0) why = "its current is 0";
    else if (!perVoltage && !std::isfinite(n.k(j))) why = "its geometric factor is infinite";
    std::string s = fmt::sprintf("Datum %d gets an error of %s", static_cast<int>(j + 1), numText(err));
    if (!why.empty()) s += ": " + why;
    return s + "; delete it, or read the errors from a file";
}

// Reads the boxes and computes without touching the data set, so that a caller can store the
// result as a whole or not at all.
DaterrModel computeModel(DaterrForm& f, const DataSet& n, std::optional<double> current) {
    using forms::Range;
    DaterrModel m;
    m.proz = forms::requireNumber(f.text("proz"), "Percentage", Range::atLeast(0, "a number of 0 or more (%)"));
    m.umin = forms::requireNumber(f.text("umin"), "Min. voltage", Range::atLeast(0, "a number of 0 or more (mV)"));
    const double d = forms::requireNumber(f.text("elvar"), "Electrode position error",
                                          Range::atLeast(0, "a number of 0 or more (m; 0: none)"));
    m.current = current;
    // The box gives mV and the model gets V, so 0.1 becomes 0.0001. Without a current 0.1 A is
    // passed, the same as the box's initial 100 mA.
    m.err = estimateerror(n, m.proz, m.umin / 1000, current.value_or(0.1));
    if (d > 0) m.err += 0.5 * electrodeerr2d(n, d).maxerr;
    if (m.err.size() != n.r.size()) throw Error("The error model does not fit the data");
    // Has to precede the search for the minimum: an infinite error would pass the test for
    // positive values, and NaN makes the result of minCoeff unreliable.
    for (Eigen::Index j = 0; j < m.err.size(); ++j)
        if (!std::isfinite(m.err(j))) throw Error(unusableError(n, j, m.err(j)));
    Eigen::Index jmin = 0;
    const double emin = m.err.minCoeff(&jmin);
    // An error of exactly 0 is refused as well. jmin counts from 0, the message from 1.
    if (!(emin > 0))
        throw Error(fmt::sprintf("The errors must be positive numbers: datum %d gets %.1f%%",
                                 static_cast<int>(jmin + 1), 100 * emin));
    return m;
}

}  // namespace

VectorXd DaterrForm::errorModel() { return computeModel(*this, N(), boxCurrent()).err; }

void DaterrForm::update() {
    guarded([&] {
        // If a box is unusable this throws before draw clears the axes, so the last good picture
        // stays beside the message.
        const VectorXd e = errorModel();
        setText("status", stats(e, true));
        draw(e, errorPicture());
    });
}

bool DaterrForm::set() {
    return guarded([&] {
        DataSet& n = N();
        // All that can be refused happens here, before the first assignment below.
        const DaterrModel m = computeModel(*this, n, boxCurrent());
        n.proz = m.proz;
        n.umin = m.umin;
        // Only a current from the box is stored, as a single value. Measured currents, or an
        // unusable box that the voltages made unnecessary, leave n.i as it is.
        if (m.current) n.i = VectorXd::Constant(1, *m.current);
        n.err = m.err;
        buttons(true);
        draw(m.err, errorPicture());
        setText("status", stats(m.err, true));
    });
}

bool DaterrForm::add() {
    return guarded([&] {
        DataSet& n = N();
        if (!validErrors(n)) throw Error("There are no errors to add to: press Set first");
        // The sum is plain, not quadratic, and each press adds again: 3 % stored and a 3 % model
        // give 6 %, then 9 %. proz and umin keep their stored values.
        const VectorXd e = *n.err + errorModel();
        n.err = e;
        setText("status", stats(e, false));
        draw(e, errorPicture());
    });
}

void DaterrForm::constant() {
    DataSet& n = N();
    n.err = VectorXd::Constant(n.r.size(), 0.03);
    finished = true;
}

bool DaterrForm::readFromFile() {
    const auto file = app.ui.getOpenFile("Read error file", "*.*", {{"*.*", "All files (*.*)"}});
    std::error_code ec;
    // A cancelled file choice ends quietly, with the status line unchanged. The error_code
    // overload reports a failed lookup as false instead of throwing.
    if (!file || !std::filesystem::is_regular_file(*file, ec)) return false;
    return guarded([&] {
        DataSet& n = N();
        const VectorXd e = readErrorFile(*file);
        // Count and values are checked before n.err is replaced. The file has to hold fractions,
        // 0.03 for 3 %.
        if (e.size() != n.r.size())
            throw Error(fmt::sprintf("The error file has %d values for %d data", static_cast<int>(e.size()),
                                     static_cast<int>(n.r.size())));
        for (Eigen::Index j = 0; j < e.size(); ++j)
            if (!std::isfinite(e(j)) || !(e(j) > 0))
                throw Error(fmt::sprintf("Error %d of the file is not a positive number (%g)", static_cast<int>(j + 1),
                                         e(j)));
        n.err = e;
        finished = true;
    });
}

void DaterrForm::ok() {
    if (validErrors(N())) finished = true;
    else setText("status", "The errors are not usable yet: press Set");
}

void DaterrForm::show() {
    guarded([&] {
        const DataSet& n = N();
        if (!n.err || n.err->size() != n.r.size()) throw Error("The data set has no errors");
        // A copy, so forcing cauto does not change the workspace's drawing options.
        MalOptions mal = app.ws.MAL;
        mal.cauto = 1;
        draw(*n.err, mal);
    });
}

void DaterrForm::cancel() {
    // Looks at the workspace directly instead of through N(), so closing also works when there is
    // no data set.
    if (app.ws.N) {
        DataSet& n = *app.ws.N;
        n.err = err0_;
        n.i = i0_;
        n.proz = proz0_;
        n.umin = umin0_;
    }
    finished = true;
}

void DaterrForm::draw(const VectorXd& err, const MalOptions& mal) {
    showdata2d(freshAxes(), &app.figs, N(), VectorXd(err * 100), mal);
}

// These three buttons need stored errors, so they stay disabled until the data set has valid ones.
void DaterrForm::buttons(bool on) {
    for (const char* tag : {"add", "ok", "show"}) setEnabled(tag, on);
}

}  // namespace veld::gui
