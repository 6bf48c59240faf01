#pragma once
// The option records FOR, INV and MAL. Every field is optional: a consumer
// fills a missing one on its own copy (value_or), never in the caller's record.
// forEachField visits the fields in their stored order; the .mat layer and the
// option dialogs use it to read and write a record by field name.
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace veld {

struct ForOptions {
    std::optional<double> rand;     // geometrically growing boundary cells
    std::optional<double> prolong;  // their growth factor
    std::optional<double> zusatz;   // boundary cells of the edge width
    std::optional<double> method;   // 1 current, 2 potential electrodes, else all are sources
    std::optional<double> refine;   // horizontal split of model columns, 0 = automatic
    std::optional<double> zref;     // vertical split of model layers
    std::optional<double> fillup;   // true: layer backgrounds ignored
    std::optional<double> silent;   // non-zero: no messages

    template <class F>
    void forEachField(F&& f) {
        f("rand", rand);
        f("prolong", prolong);
        f("zusatz", zusatz);
        f("method", method);
        f("refine", refine);
        f("zref", zref);
        f("fillup", fillup);
        f("silent", silent);
    }
    template <class F>
    void forEachField(F&& f) const {
        const_cast<ForOptions*>(this)->forEachField(
            [&](const char* n, auto& v) { f(n, std::as_const(v)); });
    }

    // Values set when the interactive program starts.
    static ForOptions startValues();
};

struct InvOptions {
    std::optional<double> redu;        // parameter reduction
    std::optional<double> mitschicht;  // dialog flag
    std::optional<double> method;      // 0 CGLS, 1 TSVD, 2 SIRT, 3 regularised CGLS
    std::optional<double> auto_;       // lambda choice: 0 chooser, 1 L-curve, >1 fixed ("auto")
    std::optional<double> start;       // kept for the options file, not read
    std::optional<double> mico;        // minimum coverage
    std::optional<double> lam;         // regularisation strength
    std::optional<double> lolo;        // logarithmic data and model
    std::optional<double> sens;        // kept for the options file, not read
    std::optional<double> glob;        // regularise the deviation from the reference
    std::optional<double> linesearch;  // line search after each step
    std::optional<double> blocky;      // blocky reweighting
    std::optional<double> robust;      // robust data reweighting
    std::optional<double> rbzfak;      // vertical vs horizontal smoothness
    std::optional<double> lbound;      // lower bound of the log transform
    std::optional<double> const_;      // keep the L-curve lambda ("const")
    std::optional<double> weight;      // constraint type
    std::optional<double> spsens;      // sparse sensitivity threshold, 0 = dense
    std::optional<double> ubound;      // upper bound of the log transform
    std::optional<double> rbnorm;      // cells of equal size in the smoothness
    std::optional<double> first;       // first-step flag
    std::optional<double> silent;      // no messages, no progress window
    std::optional<double> maxiter;     // CGLS iteration limit

    template <class F>
    void forEachField(F&& f) {
        f("redu", redu);
        f("mitschicht", mitschicht);
        f("method", method);
        f("auto", auto_);
        f("start", start);
        f("mico", mico);
        f("lam", lam);
        f("lolo", lolo);
        f("sens", sens);
        f("glob", glob);
        f("linesearch", linesearch);
        f("blocky", blocky);
        f("robust", robust);
        f("rbzfak", rbzfak);
        f("lbound", lbound);
        f("const", const_);
        f("weight", weight);
        f("spsens", spsens);
        f("ubound", ubound);
        f("rbnorm", rbnorm);
        f("first", first);
        f("silent", silent);
        f("maxiter", maxiter);
    }
    template <class F>
    void forEachField(F&& f) const {
        const_cast<InvOptions*>(this)->forEachField(
            [&](const char* n, auto& v) { f(n, std::as_const(v)); });
    }

    static InvOptions startValues();
};

struct MalOptions {
    std::optional<double> cauto;     // 1 automatic colour limits
    std::optional<double> cmap;      // colour map number
    std::optional<double> clog;      // logarithmic scale
    std::optional<double> xdir;      // x axis reversed
    std::optional<std::vector<double>> cont;  // contour levels (may be present and empty)
    std::optional<double> elec;      // electrode marks
    std::optional<double> nu, nv;    // kept for the options file, not read
    std::optional<double> style;     // 0 patches, 1 contours, 2 interpolated, other flat image
    std::optional<double> showgrid;  // cell edges
    std::optional<double> high;      // aspect / vertical exaggeration
    std::optional<double> alpha;     // coverage fading
    std::optional<double> cmin;
    std::optional<double> cmax;
    std::optional<double> log;       // logarithmic scale, other name
    std::optional<double> cbar;      // colour bar drawn
    std::optional<std::string> canot;  // replaces the next-to-last colour-bar label
    std::optional<double> alfa;      // fading kept for few distinct values
    std::optional<double> perc;      // percentage of the automatic limits
    std::optional<double> noascal;   // coverage used unscaled
    std::optional<double> creverse;  // colour map reversed
    std::optional<double> equal;     // equal axis scaling of the pseudosection

    template <class F>
    void forEachField(F&& f) {
        f("cauto", cauto);
        f("cmap", cmap);
        f("clog", clog);
        f("xdir", xdir);
        f("cont", cont);
        f("elec", elec);
        f("nu", nu);
        f("nv", nv);
        f("style", style);
        f("showgrid", showgrid);
        f("high", high);
        f("alpha", alpha);
        f("cmin", cmin);
        f("cmax", cmax);
        f("log", log);
        f("cbar", cbar);
        f("canot", canot);
        f("alfa", alfa);
        f("perc", perc);
        f("noascal", noascal);
        f("creverse", creverse);
        f("equal", equal);
    }
    template <class F>
    void forEachField(F&& f) const {
        const_cast<MalOptions*>(this)->forEachField(
            [&](const char* n, auto& v) { f(n, std::as_const(v)); });
    }

    static MalOptions startValues();
};

}  // namespace veld
