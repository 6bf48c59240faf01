#include "matfile/matfile.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <system_error>

#include <sys/stat.h>

#include "base/error.hpp"
#include "base/inputfile.hpp"
#include "matfile/child.hpp"
#include "matfile/matiofiles.hpp"
#include "matfile/level4.hpp"
#include "matfile/level5.hpp"
#include "matfile/level73.hpp"
#include "base/memory.hpp"

namespace veld {

bool validMatName(std::string_view name) {
    if (name.empty() || name.size() > 63) return false;
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(name[0])) return false;
    for (char c : name)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    return true;
}

std::string MatShape::describe() const {
    switch (kind) {
        case MatValue::Kind::Dense: return fmt::format("{}x{} matrix", rows, cols);
        case MatValue::Kind::Sparse: return fmt::format("{}x{} sparse matrix", rows, cols);
        case MatValue::Kind::Text: return "text";
        case MatValue::Kind::List: return fmt::format("list of {}", rows * cols);
        case MatValue::Kind::Struct: return "record";
        case MatValue::Kind::StructArray: return fmt::format("array of {} records", rows * cols);
        case MatValue::Kind::Unsupported: return what;
    }
    return "value";
}

namespace {

// Runs a read; memory running out in it is an error that names the file.
template <class F>
MatVars naming(const std::string& path, F&& read) {
    struct stat st {};
    if (statToRead(path, st) != 0 || !S_ISREG(st.st_mode)) throw FileError(path, "file not found");
    const double peak = heldPeakBytes();
    try {
        return read();
    } catch (const mat5::OutOfMemoryIn& e) {
        throw FileError(path, fmt::format("reading its variable {} ran out of memory: {}", e.name,
                                          outOfMemoryFigures(peak)));
    } catch (const std::bad_alloc&) {
        throw FileError(path, "reading it ran out of memory: " + outOfMemoryFigures(peak));
    }
}

// A file of neither level 5 nor level 4 is read in a child process: a v7.3
// file by the own HDF5 reader, any other by matio. libhdf5 is not made to
// read hostile bytes, and a crash or a runaway allocation there costs only
// the child. Level-4 files, walked whole first, are read here where matio
// can be given a name that reaches them (else in the child, which can).
MatVars readOther(const std::string& path, const std::vector<std::string>* names, const MatUse& use) {
    if (mat4::check(path) && !LibraryName(path).name().empty())
        return names ? matiofiles::readOther(path, *names, use) : matiofiles::readOther(path);
    return readInChild(path, names, use,
                       [](const std::string& p, const std::vector<std::string>* n, const MatUse& u) {
                           if (mat73::isLevel73(p)) return mat73::read(p, n, u, true);
                           return n ? matiofiles::readOther(p, *n, u) : matiofiles::readOther(p);
                       });
}

}  // namespace

MatVars readMat(const std::string& path) {
    return naming(path, [&] {
        if (auto file = mat5::walk(path)) return mat5::readLevel5(path, *file, nullptr, {});
        return readOther(path, nullptr, {});
    });
}

MatVars readMat(const std::string& path, const std::vector<std::string>& names) { return readMat(path, names, {}); }

MatVars readMat(const std::string& path, const std::vector<std::string>& names, const MatUse& use) {
    return naming(path, [&] {
        if (auto file = mat5::walk(path)) return mat5::readLevel5(path, *file, &names, use);
        return readOther(path, &names, use);
    });
}

}  // namespace veld
