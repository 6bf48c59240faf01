/*
 * Converts the working state to the variables of a MAT file and back, and refuses files that do
 * not fit together. Saving turns each record into a value and writes them all in one go. Loading
 * reads the variables, judges the sensitivity by its header before its values are read, then
 * converts the data and the model ahead of the sensitivity, whose expected shape comes from them.
 * The result tells a variable the file lacks from one it holds empty. Three further checks take
 * that result: for whole groups of records, for usable data and for data that fit the grid, the
 * last two combining what was loaded with what the program already holds.
 */
#include "mainwindow/workspacefile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "base/error.hpp"
#include "mainwindow/options_mat.hpp"
#include "base/textscan.hpp"
#include "data/usablevalue.hpp"
#include "fileio/datacheck.hpp"
#include "forward/gridfit.hpp"
#include "forward/modelgrid.hpp"
#include "mainwindow/datachecks.hpp"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using Eigen::VectorXi;

MatValue col(const VectorXd& v) { return MatValue(MatrixXd(v)); }
// Integer vectors are stored as doubles; indexColumn turns them back and checks that they are
// still whole numbers.
MatValue col(const VectorXi& v) { return MatValue(MatrixXd(v.cast<double>())); }

// The field names DataSet has members for. Saving skips an extra column with such a name, and
// loading does not take such a field as an extra, so a new member of DataSet needs its name here
// as well.
const std::set<std::string, std::less<>> kDataFields = {
    "elec", "a", "b", "m", "n", "r", "k", "rho", "err", "ip", "i", "u", "topo", "konf", "iperr",
    "allip", "allrho", "zweid", "nr", "names", "points", "eind", "pos", "proz", "umin"};

// Reads whole numbers from 0 to 1e9, a bound that keeps the cast to int from overflowing. Zero
// passes here because b and n use it for an electrode that is not there; dataSetFromMat refuses it
// for a and m.
VectorXi indexColumn(const MatRef& f) {
    const VectorXd v = f.vector();
    VectorXi out(v.size());
    for (Index j = 0; j < v.size(); ++j) {
        // The finite test comes first: infinity equals its own floor and would pass the test for
        // whole numbers.
        if (!std::isfinite(v(j)) || v(j) != std::floor(v(j)) || v(j) < 0 || v(j) > 1e9)
            f.fail(fmt::format("entry {} is not an electrode number ({})", j + 1, v(j)));
        out(j) = static_cast<int>(v(j));
    }
    return out;
}

// Looks the field up only when the length is wrong, so a default of the right length passes even
// if the record lacks the field.
void checkLength(const MatRef& r, std::string_view name, Index have, Index nd) {
    if (have != nd) r.field(name).fail(fmt::format("has {} values for {} data", have, nd));
}

// The measured values and factors of the data as reading takes them: a value
// usableValue refuses is refused with the file.
void requireUsableValues(const MatRef& r, const DataSet& N) {
    // A null pointer stands for an optional column that is not set, and is skipped. Data are
    // counted from 1 in the message, as in the other refusals.
    auto check = [&](const char* name, const VectorXd* v) {
        if (!v) return;
        for (Index d = 0; d < v->size(); ++d)
            if (!usableValue((*v)(d)))
                r.field(name).fail(fmt::format("datum {} holds {}, not a value from {:g} to {:g} (or 0)", d + 1,
                                               num("%g", (*v)(d)), kLeastValue, kMostValue));
    };
    auto opt = [](const std::optional<VectorXd>& v) { return v ? &*v : nullptr; };
    check("r", &N.r);
    check("k", &N.k);
    check("rho", opt(N.rho));
    check("err", opt(N.err));
    check("i", opt(N.i));
    check("u", opt(N.u));
}

// The resistivities of a model as the forward calculation takes them.
void requireResistivities(const MatRef& r, const char* name, const MatrixXd& M) {
    for (Index j = 0; j < M.cols(); ++j)
        for (Index i = 0; i < M.rows(); ++i)
            if (!fileio::usableResistivity(M(i, j)))
                r.field(name).fail(
                    fmt::format("element ({},{}): {}", i + 1, j + 1, fileio::resistivityRefusal(M(i, j))));
}

}  // namespace

// Builds the record that dataSetFromMat reads. The columns a, b, m, n, r, k and elec are written
// even when empty; an optional member that is not set leaves no field, and so comes back unset.
MatValue dataSetToMat(const DataSet& N) {
    MatStruct s;
    s.set("elec", MatValue(N.elec));
    s.set("a", col(N.a));
    s.set("b", col(N.b));
    s.set("m", col(N.m));
    s.set("n", col(N.n));
    s.set("r", col(N.r));
    s.set("k", col(N.k));
    auto opt = [&](const char* name, const auto& o) {
        if (o) s.set(name, MatValue(MatrixXd(*o)));
    };
    opt("rho", N.rho);
    opt("err", N.err);
    opt("ip", N.ip);
    opt("i", N.i);
    opt("u", N.u);
    opt("topo", N.topo);
    opt("konf", N.konf);
    opt("iperr", N.iperr);
    opt("allip", N.allip);
    opt("allrho", N.allrho);
    opt("pos", N.pos);
    if (N.proz) s.set("proz", MatValue(*N.proz));
    if (N.umin) s.set("umin", MatValue(*N.umin));
    // Each nested data set is converted by the same function, so nesting of any depth is kept.
    if (N.zweid) {
        MatList l;
        for (const DataSet& z : *N.zweid) l.push_back(dataSetToMat(z));
        s.set("zweid", MatValue(std::move(l)));
    }
    if (N.nr) {
        MatList l;
        for (const VectorXi& v : *N.nr) l.push_back(col(v));
        s.set("nr", MatValue(std::move(l)));
    }
    if (N.names) s.set("names", MatValue::textList(*N.names));
    auto mats = [&](const char* name, const auto& o) {
        if (!o) return;
        MatList l;
        for (const MatrixXd& m : *o) l.push_back(MatValue(m));
        s.set(name, MatValue(std::move(l)));
    };
    mats("points", N.points);
    mats("eind", N.eind);
    // An extra column must not replace a field set above, so one with a known name is left out.
    for (const auto& [name, m] : N.extra)
        if (!kDataFields.count(name)) s.set(name, MatValue(m));
    return MatValue(std::move(s));
}

// Takes the number of data from column a and measures the other columns against it. Lengths and
// electrode numbers are checked before the optional fields are read. Whether the values themselves
// are usable is not tested here; loadWorkspace does that afterwards with requireUsableValues.
DataSet dataSetFromMat(const MatRef& r) {
    const MatStruct& rec = r.record();
    DataSet N;
    N.a = indexColumn(r.field("a"));
    const Index nd = N.a.size();
    // Without the field, b (and n below) is all zeros, one per datum, which means no such
    // electrode.
    N.b = r.has("b") ? indexColumn(r.field("b")) : VectorXi::Zero(nd);
    N.m = indexColumn(r.field("m"));
    N.n = r.has("n") ? indexColumn(r.field("n")) : VectorXi::Zero(nd);
    N.r = r.field("r").vector();
    N.k = r.has("k") ? r.field("k").vector() : VectorXd();
    N.elec = r.field("elec").matrix();
    checkLength(r, "b", N.b.size(), nd);
    checkLength(r, "m", N.m.size(), nd);
    checkLength(r, "n", N.n.size(), nd);
    checkLength(r, "r", N.r.size(), nd);
    // One factor for all data is let through beside one per datum. A missing k counts as length 0
    // and so passes only when there are no data.
    if (N.k.size() != nd && N.k.size() != 1) checkLength(r, "k", N.k.size(), nd);
    // An empty data set may have an electrode table of any width, since no datum refers to it.
    if (nd > 0 && N.elec.cols() != 2 && N.elec.cols() != 3)
        r.field("elec").fail(fmt::format("expected 2 or 3 columns, found {}", N.elec.cols()));
    const Index ne = N.elec.rows();
    // Electrode numbers are 1-based rows of elec. With 41 electrodes, 42 is refused in any column,
    // while 0 is refused in a and m but accepted in b and n.
    auto checkIdx = [&](const char* name, const VectorXi& v, bool required) {
        for (Index j = 0; j < v.size(); ++j)
            if (v(j) > ne || (required && v(j) < 1))
                r.field(name).fail(fmt::format("datum {} names electrode {} of {}", j + 1, v(j), ne));
    };
    checkIdx("a", N.a, true);
    checkIdx("b", N.b, false);
    checkIdx("m", N.m, true);
    checkIdx("n", N.n, false);
    auto opt = [&](const char* name, std::optional<VectorXd>& o) {
        if (auto f = r.findField(name)) {
            o = f->vector();
            checkLength(r, name, o->size(), nd);
        }
    };
    opt("rho", N.rho);
    opt("err", N.err);
    opt("ip", N.ip);
    if (auto f = r.findField("i")) {
        // One current for every datum, or one per datum.
        N.i = f->vector();
        if (N.i->size() != 1) checkLength(r, "i", N.i->size(), nd);
    }
    opt("u", N.u);
    opt("konf", N.konf);
    opt("iperr", N.iperr);
    auto scalar = [&](const char* name, std::optional<double>& o) {
        if (auto f = r.findField(name)) {
            const Eigen::MatrixXd v = f->matrix();
            if (v.size() != 1) f->fail(fmt::format("expected one number, found {}", v.size()));
            o = v(0);
        }
    };
    scalar("proz", N.proz);
    scalar("umin", N.umin);
    if (auto f = r.findField("topo")) {
        N.topo = f->matrix();
        // An empty topography is accepted; otherwise columns beyond the second are tolerated.
        if (N.topo->size() && N.topo->cols() < 2) f->fail("expected two columns (position, height)");
    }
    for (const char* name : {"allip", "allrho"}) {
        if (auto f = r.findField(name)) {
            MatrixXd m = f->matrix();
            checkLength(r, name, m.rows(), nd);
            (std::string_view(name) == "allip" ? N.allip : N.allrho) = std::move(m);
        }
    }
    if (auto f = r.findField("pos")) N.pos = f->vector();
    if (auto f = r.findField("zweid")) {
        std::vector<DataSet> z;
        const MatList& l = f->list();
        for (std::size_t j = 0; j < l.size(); ++j) z.push_back(dataSetFromMat(f->item(j)));
        N.zweid = std::move(z);
    }
    if (auto f = r.findField("nr")) {
        std::vector<VectorXi> v;
        for (std::size_t j = 0; j < f->list().size(); ++j) v.push_back(indexColumn(f->item(j)));
        N.nr = std::move(v);
    }
    if (auto f = r.findField("names")) N.names = f->texts();
    for (const char* name : {"points", "eind"}) {
        if (auto f = r.findField(name)) {
            std::vector<MatrixXd> v;
            for (std::size_t j = 0; j < f->list().size(); ++j) v.push_back(f->item(j).matrix());
            (std::string_view(name) == "points" ? N.points : N.eind) = std::move(v);
        }
    }
    // Fields without a member of their own are kept as extras if they are dense and have one row
    // per datum. Anything else is dropped without a message, and so is not there at the next save.
    for (std::size_t q = 0; q < rec.size(); ++q) {
        const std::string& name = rec.names()[q];
        if (kDataFields.count(name)) continue;
        const MatrixXd* m = rec.values()[q].dense();
        if (m && m->rows() == nd && nd > 0) N.extra[name] = *m;
    }
    return N;
}

MatValue modelToMat(const Model& Mod) {
    MatStruct s;
    s.set("x", col(Mod.x));
    s.set("z", col(Mod.z));
    s.set("M", MatValue(Mod.M));
    s.set("Lay", col(Mod.Lay));
    s.set("R", col(Mod.R));
    s.set("Cov", MatValue(Mod.Cov));
    s.set("Mref", MatValue(Mod.Mref));
    s.set("isfor", MatValue(Mod.isfor ? 1.0 : 0.0));
    return MatValue(std::move(s));
}

// Each field is optional and stays at its default when missing. The checks run after all fields
// are read, because they compare them with each other.
Model modelFromMat(const MatRef& r) {
    Model Mod;
    r.record();
    if (auto f = r.findField("x")) Mod.x = f->vector();
    if (auto f = r.findField("z")) Mod.z = f->vector();
    if (auto f = r.findField("M")) Mod.M = f->matrix();
    if (auto f = r.findField("Lay")) Mod.Lay = f->vector();
    if (auto f = r.findField("R")) Mod.R = f->vector();
    if (auto f = r.findField("Cov")) Mod.Cov = f->matrix();
    if (auto f = r.findField("Mref")) Mod.Mref = f->matrix();
    if (auto f = r.findField("isfor")) {
        const MatrixXd v = f->matrix();
        // Anything but a single nonzero number reads as false.
        Mod.isfor = v.size() == 1 && v(0) != 0;
    }
    if (Mod.M.size() && (Mod.M.rows() != Mod.nx() || Mod.M.cols() != Mod.nz()))
        r.field("M").fail(fmt::format("expected {}x{} cells for the grid x, z, found {}x{}", Mod.nx(), Mod.nz(),
                                      Mod.M.rows(), Mod.M.cols()));
    // The negated comparison refuses equal neighbours and NaN as well as descending ones.
    for (Index i = 1; i < Mod.x.size(); ++i)
        if (!(Mod.x(i) > Mod.x(i - 1))) r.field("x").fail("the cell boundaries are not ascending");
    for (Index i = 1; i < Mod.z.size(); ++i)
        if (!(Mod.z(i) > Mod.z(i - 1))) r.field("z").fail("the depth boundaries are not ascending");
    if (Mod.Cov.size() && (Mod.Cov.rows() != Mod.M.rows() || Mod.Cov.cols() != Mod.M.cols()))
        r.field("Cov").fail("the coverage is not shaped like the model");
    requireResistivities(r, "M", Mod.M);
    // A reference model is checked only when it is shaped like M; one of another shape, such as an
    // empty one, is loaded as it is.
    if (Mod.Mref.rows() == Mod.M.rows() && Mod.Mref.cols() == Mod.M.cols()) requireResistivities(r, "Mref", Mod.Mref);
    return Mod;
}

// Writes each variable even if there is nothing in it: N and S become an empty value when unset,
// so that their names are present and requireWhole accepts the file. The resolution results, the
// lambda sweep and the current view are not saved.
void saveWorkspace(const std::string& path, const Workspace& ws, const std::vector<std::string>& mess) {
    MatVars vars;
    vars.set("CHIQ", MatValue::row(ws.CHIQ));
    vars.set("FIX", MatValue(ws.FIX));
    vars.set("FOR", MatValue(toMat(ws.FOR)));
    vars.set("INV", MatValue(toMat(ws.INV)));
    vars.set("IP", MatValue(ws.IP));
    vars.set("MAL", MatValue(toMat(ws.MAL)));
    vars.set("Mod", modelToMat(ws.Mod));
    vars.set("N", ws.N ? dataSetToMat(*ws.N) : MatValue());
    vars.set("RMS", MatValue::row(ws.RMS));
    vars.set("S", ws.S ? sensToMat(*ws.S) : MatValue());
    vars.set("XX", MatValue(ws.XX));
    vars.set("ZZ", MatValue(ws.ZZ));
    vars.set("datfile", MatValue(ws.datfile));
    vars.set("mess", MatValue::textList(mess));
    writeMat(path, vars);
}

namespace {

// Elements of a record's field read so far; 0 when there is none (the
// record is [] or lacks the field).
Index countIn(const MatVars& read, const char* record, const char* field) {
    // Each step may yield null, and each null leads to 0. Used at the header of S to count data
    // (N.r) and cells (Mod.M) before either is converted.
    const auto r = read.find(record);
    const MatStruct* rec = r ? r->value().record() : nullptr;
    const MatValue* v = rec ? rec->find(field) : nullptr;
    return v && v->dense() ? v->dense()->size() : 0;
}

using Names = std::set<std::string, std::less<>>;

// requireWholeRecords of a file holding the variables `held`.
void requireWhole(const Names& held, const std::string& path) {
    // One of these names is enough to make the file a workspace. The messages (mess) are not among
    // them, so a file with nothing else is refused.
    static const char* const records[] = {"CHIQ", "RMS", "FIX", "XX", "ZZ", "IP", "FOR",
                                          "INV",  "MAL", "Mod", "N",  "S",  "datfile", "electrodes"};
    auto has = [&](std::string_view name) { return held.count(name) > 0; };
    if (std::none_of(std::begin(records), std::end(records), has))
        throw FileError(path, "the file holds none of the records of a workspace; nothing was loaded");
    // Each group is held whole or not at all; S needs the data and the model
    // but they do not need it.
    using Group = std::vector<std::string_view>;
    std::vector<Group> groups = {{"Mod", "CHIQ", "RMS"}, {"N", "datfile"}};
    // With Mod, CHIQ, RMS and S in the file, the first group is whole and the second wholly
    // absent, but this one lacks N. The refusal then reads "it holds Mod, S but not N, which
    // belongs with them".
    if (has("S")) groups.push_back({"S", "Mod", "N"});
    Names with, without;
    for (const Group& g : groups) {
        const auto n = std::count_if(g.begin(), g.end(), has);
        if (n == 0 || n == static_cast<std::ptrdiff_t>(g.size())) continue;
        for (std::string_view name : g) (has(name) ? with : without).emplace(name);
    }
    if (without.empty()) return;
    // In the order of the file.
    auto list = [&](const Names& names) {
        std::string s;
        for (const char* n : {"CHIQ", "Mod", "N", "RMS", "S", "datfile"})
            if (names.count(n)) s += (s.empty() ? "" : ", ") + std::string(n);
        return s;
    };
    throw FileError(path, fmt::format("not a whole workspace: it holds {} but not {}, which {} with {}; nothing was "
                                      "loaded",
                                      list(with), list(without), without.size() > 1 ? "belong" : "belongs",
                                      with.size() > 1 ? "them" : "it"));
}

}  // namespace

// Sets a member of the result only for a variable the file holds. N and S are optionals within
// optionals: the outer one says that the variable was there, the inner one whether it held
// anything.
LoadedWorkspace loadWorkspace(const std::string& path) {
    LoadedWorkspace w;
    // S is named last: at its header every other variable the file holds has
    // been read, so that a file whose records are not whole is refused there,
    // and one of another shape than the data and the model read with it is
    // set aside, unread, as no sensitivity.
    bool otherS = false;
    const MatVars vars = readMat(
        path, {"CHIQ", "RMS", "FIX", "XX", "ZZ", "IP", "FOR", "INV", "MAL", "Mod", "N", "datfile", "mess", "electrodes", "S"},
        [&](const std::string& name, const MatShape& shape, const MatVars& read) {
            if (name != "S") return true;
            // S itself is not yet among the variables read, so its name is added by hand. This
            // check runs only when the file has an S; requireWholeRecords makes the same check
            // from the finished result.
            Names held = {"S"};
            for (const auto& [n, v] : read.all()) held.insert(n);
            requireWhole(held, path);
            // An empty S has no shape to compare; it is read and becomes "no sensitivity" below.
            if (shape.rows * shape.cols == 0) return true;
            const Index nd = countIn(read, "N", "r"), nc = countIn(read, "Mod", "M");
            otherS = !sensShapeFits(path, shape, nd, nc);
            if (otherS)
                w.sensSetAside = fmt::format("its sensitivity is {}x{}, not {}x{} (data x cells)", shape.rows,
                                             shape.cols, nd, nc);
            return !otherS;
        });
    auto isEmpty = [](const MatRef& r) {
        const MatrixXd* d = r.value().dense();
        return d && d->size() == 0;
    };
    if (auto r = vars.find("CHIQ")) w.CHIQ = r->numbers();
    if (auto r = vars.find("RMS")) w.RMS = r->numbers();
    if (auto r = vars.find("FIX")) w.FIX = r->matrix();
    if (auto r = vars.find("XX")) w.XX = r->matrix();
    if (auto r = vars.find("ZZ")) w.ZZ = r->matrix();
    if (auto r = vars.find("IP")) w.IP = r->matrix();
    if (auto r = vars.find("FOR")) w.FOR = forOptionsFromMat(*r);
    if (auto r = vars.find("INV")) w.INV = invOptionsFromMat(*r);
    if (auto r = vars.find("MAL")) w.MAL = malOptionsFromMat(*r);
    if (auto r = vars.find("Mod")) w.Mod = isEmpty(*r) ? Model() : modelFromMat(*r);
    if (auto r = vars.find("N")) {
        // The typed empty optional sets the outer one and leaves the inner one empty; assigning
        // nullopt would make the file look as if it had no N.
        if (isEmpty(*r)) w.N = std::optional<DataSet>();
        else {
            DataSet N = dataSetFromMat(*r);
            requireUsableValues(*r, N);
            w.N = std::optional<DataSet>(std::move(N));
        }
    }
    // A sensitivity set aside counts as held but empty, so requireWholeRecords still sees S, and
    // sensSetAside carries the reason.
    if (otherS) {
        w.S = std::optional<Sensitivity>();
    } else if (auto r = vars.find("S")) {
        if (isEmpty(*r)) {
            w.S = std::optional<Sensitivity>();
        } else {
            // Needs w.N and w.Mod converted already, hence S comes after them. Both tests are
            // needed: the outer for the variable, the inner for a data set in it.
            const Index nd = w.N && *w.N ? (*w.N)->r.size() : 0;
            const Index nc = w.Mod ? w.Mod->M.size() : 0;
            w.S = std::optional<Sensitivity>(sensFromMat(*r, nd, nc));
        }
    }
    if (auto r = vars.find("datfile")) w.datfile = r->text();
    if (auto r = vars.find("mess")) w.mess = r->texts();
    if (auto r = vars.find("electrodes")) {
        w.electrodes = r->matrix();
        if (w.electrodes->size() && w.electrodes->cols() != 2 && w.electrodes->cols() != 3)
            r->fail(fmt::format("expected 2 or 3 columns, found {}", w.electrodes->cols()));
    }
    return w;
}

// Checks the data as they would stand after loading. An N from the file takes precedence over the
// held one even when it is empty, and then there is nothing to check. Nothing is checked either if
// the file brings neither data nor electrodes.
void requireLoadedData(const LoadedWorkspace& w, const std::optional<DataSet>& held, const std::string& path) {
    const DataSet* N = w.N ? (*w.N ? &**w.N : nullptr) : (held ? &*held : nullptr);
    if (!N || (!w.N && !w.electrodes)) return;
    if (!w.electrodes) {
        requireDataOfReading(*N, path, true);
        return;
    }
    // Works on a copy with the electrode table replaced, since the file's electrodes override
    // those of the data set. The numbers must be checked again: a datum naming electrode 24 is
    // refused if the new table has 21 rows.
    DataSet E = *N;
    E.elec = *w.electrodes;
    const Index ne = E.elec.rows();
    for (Index d = 0; d < E.size(); ++d)
        for (const Eigen::VectorXi* v : {&E.a, &E.b, &E.m, &E.n})
            if (d < v->size() && ((*v)(d) > ne || (v == &E.a && (*v)(d) < 1) || (v == &E.m && (*v)(d) < 1)))
                throw FileError(path, fmt::format("variable electrodes: datum {} names electrode {} of {}", d + 1,
                                                  (*v)(d), ne));
    requireDataOfReading(E, path, true);
}

void requireWholeRecords(const LoadedWorkspace& w, const std::string& path) {
    Names held;
    // The outer optional is what counts: an N or S that the file holds empty is present here.
    const std::pair<const char*, bool> records[] = {
        {"CHIQ", bool(w.CHIQ)}, {"RMS", bool(w.RMS)}, {"FIX", bool(w.FIX)}, {"XX", bool(w.XX)},
        {"ZZ", bool(w.ZZ)},     {"IP", bool(w.IP)},   {"FOR", bool(w.FOR)}, {"INV", bool(w.INV)},
        {"MAL", bool(w.MAL)},   {"Mod", bool(w.Mod)}, {"N", bool(w.N)},     {"S", bool(w.S)},
        {"datfile", bool(w.datfile)}, {"electrodes", bool(w.electrodes)}};
    for (const auto& [name, h] : records)
        if (h) held.insert(name);
    requireWhole(held, path);
}

// Pairs what the file brings with what is held for the rest, so that new data are tested on the
// old grid and a new model against the old data. It returns early if the file changes neither, or
// if there are no data or no model. Electrode numbers are not compared with a replaced table here;
// requireLoadedData does that.
void requireLoadedGrid(const LoadedWorkspace& w, const std::optional<DataSet>& heldData, const Model& heldModel,
                       const std::string& path) {
    if (!w.N && !w.electrodes && !w.Mod) return;
    const DataSet* N = w.N ? (*w.N ? &**w.N : nullptr) : (heldData ? &*heldData : nullptr);
    const Model& Mod = w.Mod ? *w.Mod : heldModel;
    if (!N || (Mod.x.size() == 0 && Mod.z.size() == 0 && Mod.M.size() == 0)) return;
    // Declared outside the block because N may point to it until the checks below are done.
    DataSet moved;
    if (w.electrodes) {
        moved = *N;
        moved.elec = *w.electrodes;
        N = &moved;
    }
    try {
        requireGridBounds(Mod.x, Mod.z);
        requireDataOnGrid(*N, Mod.x, Mod.z, Mod.M);
    } catch (const Error& e) {
        // The grid checks get no path, so their message is thrown again with the file's.
        throw FileError(path, e.what());
    }
}

}  // namespace veld::gui
