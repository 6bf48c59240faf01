/*
 * Opens a v7.3 file through the HDF5 library and gives out its objects as identifiers that close
 * themselves. The constructor opens the file, then builds the link rules in lapl_, then opens the
 * root group under those rules, so the three steps keep that order. variable() makes one variable
 * current, and later faults and memory refusals are told under its name, so it comes before any
 * work on that variable's parts. The other methods turn a failed library call into an exception,
 * so their callers test no return codes.
 */
#include "matfile/level73file.hpp"

#include <cstring>
#include <fmt/format.h>

#include "base/inputfile.hpp"
#include "base/memory.hpp"
#include "matfile/level73whole.hpp"
#include "matfile/matfile.hpp"

#if H5_VERSION_GE(1, 12, 0)
#include <H5VLnative.h>
#endif

namespace veld::mat73 {
namespace {

// An external link is never followed: a file names no other file to be read.
herr_t refuseExternal(const char*, const char*, const char*, const char*, unsigned*, hid_t, void*) { return -1; }

}  // namespace

Links links(hid_t group, bool variables) {
    struct Pass {
        Links out;
        bool variables;
    } pass{{}, variables};
    hsize_t idx = 0;
    // The iteration ends with what the callback last returned: the 1 given for an overlong name
    // stops it with a positive result, which is not a failure, so only a negative r sets `failed`.
    const herr_t r = H5Literate(
        group, H5_INDEX_NAME, H5_ITER_NATIVE, &idx,
        [](hid_t, const char* name, const H5L_info_t* info, void* data) -> herr_t {
            auto& p = *static_cast<Pass*>(data);
            if (!name) return 0;
            // Only the root listing is filtered. A struct's members are listed whatever their link
            // type, and an external one is refused later, when it is opened through lapl_.
            if (p.variables) {
                // a link into another file is no variable of this one
                if (!info || (info->type != H5L_TYPE_HARD && info->type != H5L_TYPE_SOFT)) return 0;
                if (!std::strcmp(name, "#refs#") || !std::strcmp(name, "#subsystem#")) return 0;
            }
            const std::size_t length = std::strlen(name);
            if (length > kMostNameBytes) {
                p.out.tooLong = true;
                return 1;
            }
            p.out.names.emplace_back(name, length);
            return 0;
        },
        &pass);
    pass.out.failed = r < 0;
    return std::move(pass.out);
}

File::File(const std::string& path, bool level73, bool confined) : path_(path), hold_(confined) {
    // One cut short would open to fewer variables, or not at all.
    if (level73) checkWhole(path);
    Hid fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    // Closing the file also closes whatever is still open inside it, so no Hid taken from this
    // File is of use once the File is gone.
    if (fapl.valid()) H5Pset_fclose_degree(fapl.get(), H5F_CLOSE_STRONG);
    const LibraryName name(path);
    if (name.name().empty()) throw FileError(path, "cannot be read: its folder cannot be reached by name here");
    const hid_t f = H5Fopen(name.name().c_str(), H5F_ACC_RDONLY, fapl.valid() ? fapl.get() : H5P_DEFAULT);
    if (f < 0) {
        bool truncated = false;
        // The library's error stack is searched before any other HDF5 call, since a later call may
        // clear it. Any entry that says "truncated" is enough, however deep it lies.
        H5Ewalk2(
            H5E_DEFAULT, H5E_WALK_DOWNWARD,
            [](unsigned, const H5E_error2_t* e, void* data) -> herr_t {
                if (e->min_num == H5E_TRUNCATED) *static_cast<bool*>(data) = true;
                return 0;
            },
            &truncated);
        H5Eclear2(H5E_DEFAULT);
        if (!level73) throw FileError(path, "not a readable MAT file");
        if (truncated) throw IncompleteMatFile(path, "the file is cut short: it ends before the end its HDF5 superblock states");
        throw IncompleteMatFile(path, "the file is damaged or cut short: its HDF5 structure does not open");
    }
    file_ = Hid(f, H5Fclose);
    lapl_ = Hid(H5Pcreate(H5P_LINK_ACCESS), H5Pclose);
    // Every later open goes through these rules: external links fail in the callback, and a chain
    // of more than 16 soft links, or a ring of them, ends in an error.
    if (!lapl_.valid() || H5Pset_elink_cb(lapl_.get(), refuseExternal, nullptr) < 0 ||
        H5Pset_nlinks(lapl_.get(), 16) < 0)
        throw FileError(path, "cannot be read");
    root_ = open(file_.get(), "/");
    if (!root_.valid()) throw IncompleteMatFile(path, "the file is damaged: its root group does not open");
}

std::uint64_t File::size() const {
    hsize_t bytes = 0;
    if (H5Fget_filesize(file_.get(), &bytes) < 0) cannot();
    return bytes;
}

std::vector<std::string> File::list() {
    Links l = links(root_.get(), true);
    if (l.tooLong)
        throw IncompleteMatFile(path_, fmt::format("the file is damaged: a variable's name is longer than {} bytes",
                                                   kMostNameBytes));
    if (l.failed) throw IncompleteMatFile(path_, "the file is damaged: its variables cannot be listed");
    return std::move(l.names);
}

Hid File::variable(const std::string& name) {
    hold_.nextVariable();
    // Set before the object is opened, so that a failure to open it is told under the new name and
    // not the one before.
    current_ = name;
    Hid obj = open(root_.get(), name.c_str());
    if (!obj.valid()) cannot();
    const H5I_type_t t = H5Iget_type(obj.get());
    if (t != H5I_DATASET && t != H5I_GROUP) return Hid();
    return obj;
}

Hid File::open(hid_t loc, const char* name) { return Hid(H5Oopen(loc, name, lapl_.get()), H5Oclose); }

bool File::hasLink(hid_t loc, const char* name) {
    // This asks for the link alone, not for what it points to: a soft link that leads nowhere
    // exists here and fails only in open().
    const htri_t exists = H5Lexists(loc, name, lapl_.get());
    if (exists < 0) cannot();
    return exists > 0;
}

Hid File::member(hid_t group, const char* name, bool required) {
    // An absent link and one that does not open are kept apart: the first may be allowed by the
    // caller, the second is a fault even for a part that is not required.
    if (!hasLink(group, name)) {
        if (required) damaged(fmt::format("its part {} is missing", name));
        return Hid();
    }
    Hid obj = open(group, name);
    if (!obj.valid()) cannot();
    const H5I_type_t t = H5Iget_type(obj.get());
    if (t != H5I_DATASET && (t != H5I_GROUP || !std::strcmp(name, "jc") || !std::strcmp(name, "ir") ||
                             !std::strcmp(name, "data")))
        damaged(fmt::format("its part {} is no array", name));
    return obj;
}

std::vector<std::string> File::memberNames(hid_t group) {
    Links l = links(group, false);
    if (l.tooLong) damaged(fmt::format("a field name is longer than {} bytes", kMostNameBytes));
    if (l.failed) cannot();
    return std::move(l.names);
}

std::uint64_t File::address(hid_t obj) const {
#if H5_VERSION_GE(1, 12, 0)
    H5O_info2_t info;
    haddr_t addr = 0;
    // From HDF5 1.12 on an object is told by an opaque token, which the native connector turns
    // into an address; before that the address stands in the info itself.
    if (H5Oget_info3(obj, &info, H5O_INFO_BASIC) < 0 || H5VLnative_token_to_addr(file_.get(), info.token, &addr) < 0)
        cannot();
    return addr;
#else
    H5O_info_t info;
    if (H5Oget_info2(obj, &info, H5O_INFO_BASIC) < 0) cannot();
    return info.addr;
#endif
}

std::uint64_t File::points(hid_t space) const {
    const hssize_t n = H5Sget_simple_extent_npoints(space);
    if (n < 0) cannot();
    return static_cast<std::uint64_t>(n);
}

Dims File::dims(hid_t space) const {
    const int rank = H5Sget_simple_extent_ndims(space);
    // The rank is held to the size of the fixed array below before the library writes into it.
    if (rank < 0 || static_cast<std::size_t>(rank) > kMostRank) cannot();
    hsize_t d[kMostRank];
    if (rank > 0 && H5Sget_simple_extent_dims(space, d, nullptr) < 0) cannot();
    Dims out(static_cast<std::size_t>(rank));
    // HDF5 states the slowest dimension first and MATLAB the fastest: a dataspace of {4, 3} comes
    // out as {3, 4}, 3 rows and 4 columns. A scalar has rank 0 and gives an empty list.
    for (int k = 0; k < rank; ++k) out[static_cast<std::size_t>(k)] = d[rank - 1 - k];
    return out;
}

void File::require(double bytes) {
    // The address space limit is raised first, then the memory is asked for; a shortage is passed
    // on as a FileError that carries the path.
    hold_.require(bytes);
    try {
        requireMemory(bytes, fmt::format("its variable {}", current_));
    } catch (const MemoryShortage& e) {
        throw FileError(path_, e.what());
    }
}

void File::damaged(const std::string& why) const {
    throw IncompleteMatFile(path_, fmt::format("its variable {} is damaged: {}", current_, why));
}

void File::cannot() const { throw IncompleteMatFile(path_, fmt::format("its variable {} cannot be read", current_)); }

}  // namespace veld::mat73
