/*
 * Reads a file's variables one after another: names are listed and matched first, then each
 * variable's header is read and offered to `use`, and its values are built only if that agrees.
 * One process-wide lock covers the whole read, from opening the file to the last value.
 */
#include "matfile/level73.hpp"

#include <hdf5.h>

#include <cstdio>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "base/inputfile.hpp"
#include "matfile/level5source.hpp"
#include "matfile/level73file.hpp"
#include "matfile/level73header.hpp"
#include "matfile/level73values.hpp"
#include "matfile/reading.hpp"

namespace veld::mat73 {
namespace {

// The library is not built for threads: one read at a time.
std::mutex& libraryMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

bool isLevel73(const std::string& path) {
    const mat5::FilePtr f(fopenToRead(path));
    unsigned char h[128];
    if (!f || std::fread(h, 1, sizeof h, f.get()) != sizeof h) return false;
    // With 'IM' the low byte comes first: bytes 00 02 give 0x00 | 0x02 << 8 = 0x0200.
    if (h[126] == 'I' && h[127] == 'M') return (h[124] | h[125] << 8) == 0x0200;
    if (h[126] == 'M' && h[127] == 'I') return (h[124] << 8 | h[125]) == 0x0200;
    return false;
}

MatVars read(const std::string& path, const std::vector<std::string>* names, const MatUse& use, bool confined) {
    const bool level73 = isLevel73(path);
    // Declared before `file`, so that the lock outlasts it. `use` runs under the lock too and must
    // not call read again, as the mutex is not recursive.
    std::lock_guard<std::mutex> lock(libraryMutex());
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    File file(path, level73, confined);
    const std::vector<std::string> listed = file.list();
    std::vector<const std::string*> wanted;
    if (!names) {
        for (const std::string& n : listed) wanted.push_back(&n);
    } else {
        std::unordered_set<std::string_view> inFile(listed.begin(), listed.end());
        // insert reports a repeat, so asking for b, a, b gives b, a.
        std::unordered_set<std::string_view> asked;
        for (const std::string& n : *names)
            if (inFile.count(n) && asked.insert(n).second) wanted.push_back(&n);
    }
    Values values(file);
    MatVars out(path);
    for (const std::string* name : wanted) {
        const Hid obj = file.variable(*name);
        if (!obj.valid()) continue;
        const Header h = header(file, obj.get());
        if (use && !use(*name, shape(h), out)) continue;
        MatReading::append(out, *name, values.variable(obj.get(), h));
    }
    return out;
}

}  // namespace veld::mat73
