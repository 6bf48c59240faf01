/*
 * Converts option records to MAT structs and back by walking each record's own field list, so one
 * pair of templates serves all three record types. The type of a field picks its conversion: a
 * double goes as a scalar, a vector of doubles as a row, a string as text. Any other type stops
 * the build at the static_assert.
 */
#include "mainwindow/options_mat.hpp"

#include <optional>
#include <type_traits>

namespace veld {
namespace {

template <class Rec>
MatStruct recordToMat(const Rec& rec) {
    MatStruct s;
    rec.forEachField([&](const char* name, const auto& field) {
        // An unset field writes nothing, so reading the struct back gives it whatever a newly
        // built record holds.
        if (!field) return;
        using T = std::decay_t<decltype(*field)>;
        if constexpr (std::is_same_v<T, double>) {
            s.set(name, MatValue(*field));
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
            s.set(name, MatValue::row(*field));
        } else {
            static_assert(std::is_same_v<T, std::string>);
            s.set(name, MatValue(*field));
        }
    });
    return s;
}

template <class Rec>
Rec recordFromMat(const MatRef& r) {
    Rec rec;
    r.record();  // a clear error when the variable is not a record
    rec.forEachField([&](const char* name, auto& field) {
        const auto f = r.findField(name);
        // A missing field keeps the value the record was built with.
        if (!f) return;
        using T = std::decay_t<decltype(*field)>;
        if constexpr (std::is_same_v<T, double>) {
            field = f->scalar();
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
            field = f->numbers();
        } else {
            static_assert(std::is_same_v<T, std::string>);
            field = f->text();
        }
    });
    return rec;
}

}  // namespace

MatStruct toMat(const ForOptions& o) { return recordToMat(o); }
MatStruct toMat(const InvOptions& o) { return recordToMat(o); }
MatStruct toMat(const MalOptions& o) { return recordToMat(o); }

ForOptions forOptionsFromMat(const MatRef& r) { return recordFromMat<ForOptions>(r); }
InvOptions invOptionsFromMat(const MatRef& r) { return recordFromMat<InvOptions>(r); }
MalOptions malOptionsFromMat(const MatRef& r) { return recordFromMat<MalOptions>(r); }

void optionsFromMat(const MatVars& vars, ForOptions& FOR, InvOptions& INV, MalOptions& MAL) {
    // All three are read before the first assignment: if INV throws, FOR has been read but not yet
    // replaced.
    std::optional<ForOptions> f;
    std::optional<InvOptions> i;
    std::optional<MalOptions> m;
    if (auto r = vars.find("FOR")) f = forOptionsFromMat(*r);
    if (auto r = vars.find("INV")) i = invOptionsFromMat(*r);
    if (auto r = vars.find("MAL")) m = malOptionsFromMat(*r);
    if (f) FOR = *f;
    if (i) INV = *i;
    if (m) MAL = *m;
}

}  // namespace veld
