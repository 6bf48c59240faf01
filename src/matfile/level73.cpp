#include "matfile/level73.hpp"

#include <hdf5.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "matfile/level73whole.hpp"
#include "matfile/level5check.hpp"
#include "matfile/sparse.hpp"
#include "matfile/text.hpp"
#include "base/memory.hpp"

#if H5_VERSION_GE(1, 12, 0)
#include <H5VLnative.h>
#endif

namespace veld::mat73 {

namespace {

std::atomic<std::size_t> g_visited{0};

// Confined, the address space a read may take beyond what it holds and the
// values the file's bytes were found to hold: the library's own tables and
// caches. A sanitizer's allocator ends the process instead of failing.
constexpr double kSlack = 256e6;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The library is not built for threads: one read at a time.
std::mutex& libraryMutex() {
    static std::mutex m;
    return m;
}

// An HDF5 identifier, closed on every road.
class Hid {
public:
    Hid() = default;
    Hid(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    Hid(Hid&& o) noexcept : id_(std::exchange(o.id_, -1)), close_(o.close_) {}
    Hid& operator=(Hid&& o) noexcept {
        if (this != &o) {
            reset();
            id_ = std::exchange(o.id_, -1);
            close_ = o.close_;
        }
        return *this;
    }
    Hid(const Hid&) = delete;
    Hid& operator=(const Hid&) = delete;
    ~Hid() { reset(); }
    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }

private:
    void reset() {
        if (id_ >= 0 && close_) close_(id_);
        id_ = -1;
    }
    hid_t id_ = -1;
    herr_t (*close_)(hid_t) = nullptr;
};

// An external link is never followed: a file names no other file to be read.
herr_t refuseExternal(const char*, const char*, const char*, const char*, unsigned*, hid_t, void*) { return -1; }

constexpr int kMostDepth = 64;
constexpr std::size_t kMostRank = 32;
// zlib's most: 1032 bytes out for each byte in
constexpr double kMostInflation = 1032;

using Dims = std::vector<std::uint64_t>;

// The MATLAB class a part states, as reading takes it.
enum class Is { Numeric, Logical, Char, Cell, Struct, Sparse, Empty, Function, Object };

// What a part states before its data.
struct Header {
    Is is = Is::Empty;
    std::string klass;
    Dims dims;  // MATLAB's order (the dataspace's reversed)
    bool complex = false;
    bool marked = false;  // MATLAB_empty: the data hold the dimensions
    // sparse
    std::uint64_t rows = 0, cols = 0, stored = 0;
    // struct
    std::vector<std::string> fields;
    bool array = false;  // its fields hold references, one for each record
};

bool product(const Dims& dims, std::uint64_t& n) {
    n = 1;
    for (const std::uint64_t d : dims) {
        if (d != 0 && n > std::numeric_limits<std::uint64_t>::max() / d) return false;
        n *= d;
    }
    return true;
}

MatValue unsupported(std::string what) { return MatValue(MatUnsupported{std::move(what)}); }

// The names of a group's links in HDF5's order, found in one pass; of the
// root group (`variables`) only those that can be variables: links within
// the file, but "#refs#" and "#subsystem#".
struct Links {
    std::vector<std::string> names;
    bool tooLong = false;  // a name beyond kMostNameBytes: the listing stopped there
    bool failed = false;
};

Links links(hid_t group, bool variables) {
    struct Pass {
        Links out;
        bool variables;
    } pass{{}, variables};
    hsize_t idx = 0;
    const herr_t r = H5Literate(
        group, H5_INDEX_NAME, H5_ITER_NATIVE, &idx,
        [](hid_t, const char* name, const H5L_info_t* info, void* data) -> herr_t {
            auto& p = *static_cast<Pass*>(data);
            ++g_visited;
            if (!name) return 0;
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

class File {
public:
    File(const std::string& path, bool level73, bool confined) : path_(path), confined_(confined && !kSanitized) {
        if (confined_) {
            rlimit lim{};
            if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) cap_ = double(lim.rlim_cur);
            held_ = addressSpaceBytes();
            confineTo(held_ + kSlack);
        }
        // One cut short would open to fewer variables, or not at all.
        if (level73) checkWhole(path);
        Hid fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
        if (fapl.valid()) H5Pset_fclose_degree(fapl.get(), H5F_CLOSE_STRONG);
        const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl.valid() ? fapl.get() : H5P_DEFAULT);
        if (f < 0) {
            bool truncated = false;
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
        if (!lapl_.valid() || H5Pset_elink_cb(lapl_.get(), refuseExternal, nullptr) < 0 ||
            H5Pset_nlinks(lapl_.get(), 16) < 0)
            throw FileError(path, "cannot be read");
        root_ = open(file_.get(), "/");
        if (!root_.valid()) throw IncompleteMatFile(path, "the file is damaged: its root group does not open");
    }

    // The root group's variables in the order HDF5 keeps them, found in one pass.
    std::vector<std::string> list() {
        Links l = links(root_.get(), true);
        if (l.tooLong)
            throw IncompleteMatFile(path_, fmt::format("the file is damaged: a variable's name is longer than {} bytes",
                                                       kMostNameBytes));
        if (l.failed) throw IncompleteMatFile(path_, "the file is damaged: its variables cannot be listed");
        return std::move(l.names);
    }

    // The variable `name` of the root group; invalid when it is neither a
    // dataset nor a group (a named type is no variable).
    Hid variable(const std::string& name) {
        current_ = name;
        visited_.clear();
        Hid obj = open(root_.get(), name.c_str());
        if (!obj.valid()) cannot();
        const H5I_type_t t = H5Iget_type(obj.get());
        if (t != H5I_DATASET && t != H5I_GROUP) return Hid();
        return obj;
    }

    Header header(hid_t obj) {
        return H5Iget_type(obj) == H5I_GROUP ? groupHeader(obj) : datasetHeader(obj);
    }

    MatValue value(hid_t obj, const Header& h, int depth) {
        if (depth > kMostDepth) damaged(fmt::format("its parts are nested deeper than {}", kMostDepth));
        switch (h.is) {
            case Is::Empty: return MatValue();
            case Is::Function: return unsupported("function handle");
            case Is::Object: return unsupported("object");
            case Is::Numeric:
            case Is::Logical: return dense(obj, h);
            case Is::Char: return text(obj, h);
            case Is::Sparse: return sparse(obj, h);
            case Is::Cell: return cell(obj, h, depth);
            case Is::Struct: return records(obj, h, depth);
        }
        return MatValue();
    }

    static MatShape shape(const Header& h) {
        using Kind = MatValue::Kind;
        MatShape s;
        s.rank = h.dims.size();
        s.rows = h.dims.empty() ? 0 : h.dims[0];
        s.cols = h.dims.size() > 1 ? h.dims[1] : 1;
        s.doubles = h.klass == "double";
        std::uint64_t n = 0;
        const bool counted = product(h.dims, n);
        const bool twoD = h.dims.size() == 2;
        const bool vector = twoD && (h.dims[0] == 1 || h.dims[1] == 1);
        auto no = [&](std::string what) {
            s.kind = Kind::Unsupported;
            s.what = std::move(what);
        };
        switch (h.is) {
            case Is::Empty: s.rows = s.cols = 0; break;
            case Is::Numeric:
            case Is::Logical:
                if (!twoD) no(fmt::format("{}-dimensional array", h.dims.size()));
                else if (h.complex) no("complex matrix");
                break;
            case Is::Char:
                if (!twoD) no(fmt::format("{}-dimensional char array", h.dims.size()));
                else if (n == 0 || h.dims[0] == 1) s.kind = Kind::Text;
                else no(fmt::format("char matrix of {} rows", h.dims[0]));
                break;
            case Is::Sparse:
                s.rows = h.rows;
                s.cols = h.cols;
                s.sparse = true;
                s.stored = h.stored;
                s.kind = Kind::Sparse;
                if (h.complex) no("complex sparse matrix");
                else if (tooLarge(h)) no("sparse matrix too large");
                break;
            case Is::Cell:
                if (twoD && (n == 0 || vector)) s.kind = Kind::List;
                else no("cell array that is not a vector");
                break;
            case Is::Struct:
                if (twoD && (n <= 1 || vector)) s.kind = n == 1 ? Kind::Struct : Kind::StructArray;
                else no("struct array that is not a vector");
                break;
            case Is::Object: no("object"); break;
            case Is::Function: no("function handle"); break;
        }
        if (!counted) no("variable of invalid size");
        return s;
    }

    // A variable begins: what was raised for the one before goes back.
    void nextVariable() {
        if (!confined_ || !raised_) return;
        held_ = addressSpaceBytes();
        confineTo(held_ + kSlack);
        raised_ = false;
    }

private:
    void confineTo(double bytes) {
        ceiling_ = std::min(bytes, cap_);
        rlimit lim{};
        if (getrlimit(RLIMIT_AS, &lim) != 0) return;
        lim.rlim_cur = static_cast<rlim_t>(ceiling_);
        if (lim.rlim_max != RLIM_INFINITY && lim.rlim_cur > lim.rlim_max) lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_AS, &lim);
    }

    static bool tooLarge(const Header& h) {
        constexpr std::uint64_t most = std::numeric_limits<int>::max();
        return h.rows > most || h.cols > most;
    }

    [[noreturn]] void damaged(const std::string& why) const {
        throw IncompleteMatFile(path_, fmt::format("its variable {} is damaged: {}", current_, why));
    }
    [[noreturn]] void cannot() const {
        throw IncompleteMatFile(path_, fmt::format("its variable {} cannot be read", current_));
    }
    // Before a part of the file is allocated for: `bytes`, which its stored
    // bytes were found to hold. Confined, the address space is raised to hold
    // them, three times over for the reading's buffers.
    void require(double bytes) {
        if (confined_) {
            if (held_ + 3 * bytes + kSlack / 2 > ceiling_) {
                held_ = addressSpaceBytes();
                if (held_ + 3 * bytes + kSlack > ceiling_) {
                    confineTo(held_ + 3 * bytes + kSlack);
                    raised_ = true;
                }
            }
            held_ += bytes;
        }
        try {
            requireMemory(bytes, fmt::format("its variable {}", current_));
        } catch (const MemoryShortage& e) {
            throw FileError(path_, e.what());
        }
    }

    Hid open(hid_t loc, const char* name) {
        ++g_visited;
        return Hid(H5Oopen(loc, name, lapl_.get()), H5Oclose);
    }

    std::uint64_t address(hid_t obj) const {
#if H5_VERSION_GE(1, 12, 0)
        H5O_info2_t info;
        haddr_t addr = 0;
        if (H5Oget_info3(obj, &info, H5O_INFO_BASIC) < 0 ||
            H5VLnative_token_to_addr(file_.get(), info.token, &addr) < 0)
            cannot();
        return addr;
#else
        H5O_info_t info;
        if (H5Oget_info2(obj, &info, H5O_INFO_BASIC) < 0) cannot();
        return info.addr;
#endif
    }

    // A container (a cell array or a group) is read once in a variable: a
    // part met again is a cycle or a part shared, which no writer makes.
    void enter(hid_t obj) {
        if (!visited_.insert(address(obj)).second) damaged("it refers to one of its parts twice");
    }

    // ---- attributes

    // -1: absent
    int has(hid_t obj, const char* name) const {
        const htri_t r = H5Aexists(obj, name);
        if (r < 0) cannot();
        return r > 0 ? 1 : -1;
    }

    Hid attribute(hid_t obj, const char* name) const {
        Hid a(H5Aopen(obj, name, H5P_DEFAULT), H5Aclose);
        if (!a.valid()) cannot();
        return a;
    }

    std::uint64_t points(hid_t space) const {
        const hssize_t n = H5Sget_simple_extent_npoints(space);
        if (n < 0) cannot();
        return static_cast<std::uint64_t>(n);
    }

    // A text attribute of one string, as stored (trailing nulls dropped);
    // nullopt when it is no fixed-length string.
    std::optional<std::string> textAttribute(hid_t obj, const char* name) const {
        const Hid a = attribute(obj, name);
        const Hid type(H5Aget_type(a.get()), H5Tclose);
        const Hid space(H5Aget_space(a.get()), H5Sclose);
        if (!type.valid() || !space.valid()) cannot();
        if (H5Tget_class(type.get()) != H5T_STRING || H5Tis_variable_str(type.get()) != 0) return std::nullopt;
        const std::size_t size = H5Tget_size(type.get());
        if (points(space.get()) != 1 || size == 0 || size > 256) return std::nullopt;
        const Hid mem(H5Tcopy(H5T_C_S1), H5Tclose);
        if (!mem.valid() || H5Tset_size(mem.get(), size) < 0 || H5Tset_strpad(mem.get(), H5T_STR_NULLPAD) < 0) cannot();
        std::string s(size, '\0');
        if (H5Aread(a.get(), mem.get(), s.data()) < 0) cannot();
        s.resize(std::strlen(s.c_str()));
        return s;
    }

    // A number attribute of one value.
    std::uint64_t numberAttribute(hid_t obj, const char* name) const {
        const Hid a = attribute(obj, name);
        const Hid space(H5Aget_space(a.get()), H5Sclose);
        const Hid type(H5Aget_type(a.get()), H5Tclose);
        if (!space.valid() || !type.valid()) cannot();
        const H5T_class_t c = H5Tget_class(type.get());
        if (points(space.get()) != 1 || (c != H5T_INTEGER && c != H5T_FLOAT))
            damaged(fmt::format("its attribute {} is not one number", name));
        std::uint64_t v = 0;
        if (H5Aread(a.get(), H5T_NATIVE_UINT64, &v) < 0) cannot();
        return v;
    }

    // MATLAB_fields: the names of a struct's fields, each a variable-length
    // list of characters.
    std::vector<std::string> fieldNames(hid_t obj) {
        const Hid a = attribute(obj, "MATLAB_fields");
        const Hid space(H5Aget_space(a.get()), H5Sclose);
        const Hid type(H5Aget_type(a.get()), H5Tclose);
        if (!space.valid() || !type.valid()) cannot();
        if (H5Tget_class(type.get()) != H5T_VLEN) damaged("its field names are not stored as names");
        const std::uint64_t n = points(space.get());
        if (n > 65536) damaged(fmt::format("it states {} fields", n));
        const Hid base(H5Tcopy(H5T_C_S1), H5Tclose);
        if (!base.valid() || H5Tset_size(base.get(), 1) < 0 || H5Tset_strpad(base.get(), H5T_STR_NULLPAD) < 0) cannot();
        const Hid mem(H5Tvlen_create(base.get()), H5Tclose);
        if (!mem.valid()) cannot();
        std::vector<hvl_t> names(n);
        if (H5Aread(a.get(), mem.get(), names.data()) < 0) cannot();
        std::vector<std::string> out;
        out.reserve(n);
        for (const hvl_t& v : names) {
            if (v.len > kMostNameBytes || (v.len > 0 && !v.p)) {
                H5Dvlen_reclaim(mem.get(), space.get(), H5P_DEFAULT, names.data());
                damaged(fmt::format("a field name is longer than {} bytes", kMostNameBytes));
            }
            out.emplace_back(static_cast<const char*>(v.p), v.len);
            out.back().resize(std::strlen(out.back().c_str()));
        }
        H5Dvlen_reclaim(mem.get(), space.get(), H5P_DEFAULT, names.data());
        return out;
    }

    Is classOf(hid_t obj, Header& h) const {
        if (has(obj, "MATLAB_object_decode") > 0) return Is::Object;
        if (has(obj, "MATLAB_class") < 0) return Is::Empty;
        const std::optional<std::string> k = textAttribute(obj, "MATLAB_class");
        if (!k) return Is::Empty;
        h.klass = *k;
        static const char* const numeric[] = {"double", "single", "int8",  "uint8",  "int16",
                                              "uint16", "int32",  "uint32", "int64", "uint64"};
        for (const char* c : numeric)
            if (h.klass == c) return Is::Numeric;
        if (h.klass == "logical") return Is::Logical;
        if (h.klass == "char") return Is::Char;
        if (h.klass == "cell") return Is::Cell;
        if (h.klass == "struct") return Is::Struct;
        if (h.klass == "function_handle") return Is::Function;
        // "canonical empty", or a class that is not MATLAB's own
        return Is::Empty;
    }

    // ---- headers

    Dims dimsOf(hid_t space) const {
        const int rank = H5Sget_simple_extent_ndims(space);
        if (rank < 0 || static_cast<std::size_t>(rank) > kMostRank) cannot();
        hsize_t d[kMostRank];
        if (rank > 0 && H5Sget_simple_extent_dims(space, d, nullptr) < 0) cannot();
        Dims dims(static_cast<std::size_t>(rank));
        for (int k = 0; k < rank; ++k) dims[static_cast<std::size_t>(k)] = d[rank - 1 - k];
        return dims;
    }

    Header datasetHeader(hid_t dset) {
        Header h;
        h.is = classOf(dset, h);
        const Hid space(H5Dget_space(dset), H5Sclose);
        const Hid type(H5Dget_type(dset), H5Tclose);
        if (!space.valid() || !type.valid()) cannot();
        h.dims = dimsOf(space.get());
        h.complex = H5Tget_class(type.get()) == H5T_COMPOUND;
        if (h.is == Is::Struct || h.is == Is::Empty || h.is == Is::Function || h.is == Is::Object) {
            if (h.is == Is::Struct) {
                // only an empty array of records is stored as a dataset
                if (has(dset, "MATLAB_empty") < 0 || numberAttribute(dset, "MATLAB_empty") == 0)
                    damaged("a struct is stored as a dataset");
            } else {
                return h;
            }
        }
        if (has(dset, "MATLAB_empty") > 0 && numberAttribute(dset, "MATLAB_empty") != 0) {
            h.marked = true;
            // the data hold the dimensions, as many as the last one states
            const std::uint64_t rank = h.dims.empty() ? 1 : h.dims[0];
            const std::uint64_t n = points(space.get());
            if (n != rank || rank > kMostRank)
                damaged(fmt::format("it is marked empty and states {} dimensions in {} values", rank, n));
            Dims dims(rank);
            readChecked(dset, H5T_NATIVE_UINT64, dims.data(), n);
            h.dims = std::move(dims);
            std::uint64_t count = 0;
            if (!product(h.dims, count) || count != 0) damaged("it is marked empty and states values");
            h.complex = false;
        }
        return h;
    }

    Header groupHeader(hid_t group) {
        Header h;
        if (has(group, "MATLAB_sparse") > 0) {
            h.is = Is::Sparse;
            classOf(group, h);
            h.rows = numberAttribute(group, "MATLAB_sparse");
            h.dims = {h.rows, 0};
            const Hid jc = member(group, "jc", true);
            const Hid jcSpace(H5Dget_space(jc.get()), H5Sclose);
            if (!jcSpace.valid()) cannot();
            const std::uint64_t n = points(jcSpace.get());
            if (n == 0) damaged("malformed sparse matrix: it has no column starts");
            h.cols = n - 1;
            h.dims[1] = h.cols;
            if (const Hid data = member(group, "data", false); data.valid()) {
                const Hid dspace(H5Dget_space(data.get()), H5Sclose);
                const Hid dtype(H5Dget_type(data.get()), H5Tclose);
                if (!dspace.valid() || !dtype.valid()) cannot();
                h.stored = points(dspace.get());
                h.complex = H5Tget_class(dtype.get()) == H5T_COMPOUND;
            }
            return h;
        }
        h.is = classOf(group, h);
        if (h.is == Is::Function || h.is == Is::Object) return h;
        if (h.is != Is::Struct) {
            h.is = Is::Empty;
            return h;
        }
        h.fields = has(group, "MATLAB_fields") > 0 ? fieldNames(group) : memberNames(group);
        h.dims = {1, 1};
        if (h.fields.empty()) return h;
        // the fields of an array of records hold a reference for each record
        const Hid first = member(group, h.fields[0].c_str(), true);
        if (H5Iget_type(first.get()) == H5I_DATASET && has(first.get(), "MATLAB_class") < 0) {
            const Hid type(H5Dget_type(first.get()), H5Tclose);
            const Hid space(H5Dget_space(first.get()), H5Sclose);
            if (!type.valid() || !space.valid()) cannot();
            if (H5Tget_class(type.get()) == H5T_REFERENCE) {
                h.array = true;
                h.dims = dimsOf(space.get());
            }
        }
        return h;
    }

    // The member `name` of a group (invalid when absent and not required).
    Hid member(hid_t group, const char* name, bool required) {
        const htri_t exists = H5Lexists(group, name, lapl_.get());
        if (exists < 0) cannot();
        if (exists == 0) {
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

    // A group's members in HDF5's order: the fields of a struct that does not name them.
    std::vector<std::string> memberNames(hid_t group) {
        Links l = links(group, false);
        if (l.tooLong) damaged(fmt::format("a field name is longer than {} bytes", kMostNameBytes));
        if (l.failed) cannot();
        return std::move(l.names);
    }

    // ---- data

    // Reads a dataset's n values as `mem`, once its stored bytes are found
    // to hold what it states.
    void readChecked(hid_t dset, hid_t mem, void* buf, std::uint64_t n) {
        checkStorage(dset, n);
        if (n == 0) return;
        if (H5Dread(dset, mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf) < 0) cannot();
    }

    void checkStorage(hid_t dset, std::uint64_t n) {
        const Hid type(H5Dget_type(dset), H5Tclose);
        const Hid dcpl(H5Dget_create_plist(dset), H5Pclose);
        if (!type.valid() || !dcpl.valid()) cannot();
        const std::size_t size = H5Tget_size(type.get());
        if (size == 0) cannot();
        if (n > std::numeric_limits<std::uint64_t>::max() / size)
            damaged(fmt::format("it states {} values", n));
        const double stated = double(n) * double(size);
        if (H5Pget_external_count(dcpl.get()) != 0) damaged("its data lie in another file");
        const double storage = double(H5Dget_storage_size(dset));
        const H5D_layout_t layout = H5Pget_layout(dcpl.get());
        double most = storage;
        if (layout == H5D_CHUNKED) {
            const int rank = H5Pget_chunk(dcpl.get(), int(kMostRank), nullptr);
            if (rank <= 0 || static_cast<std::size_t>(rank) > kMostRank) cannot();
            hsize_t chunk[kMostRank];
            if (H5Pget_chunk(dcpl.get(), rank, chunk) != rank) cannot();
            double chunkBytes = double(size);
            for (int k = 0; k < rank; ++k) chunkBytes *= double(chunk[k]);
            // a chunk far larger than the data, which reading would allocate
            if (chunkBytes > 2 * stated + double(1 << 20))
                damaged(fmt::format("its chunks of {} bytes are far larger than its {} bytes", chunkBytes, stated));
            const int filters = H5Pget_nfilters(dcpl.get());
            if (filters < 0) cannot();
            most = (filters > 0 ? storage * kMostInflation : storage) + chunkBytes;
        } else if (layout != H5D_CONTIGUOUS && layout != H5D_COMPACT) {
            cannot();
        }
        if (stated > most)
            damaged(fmt::format("it states {} values, its bytes hold at most {}", n,
                                static_cast<std::uint64_t>(most / double(size))));
    }

    hid_t memType(const std::string& klass) const {
        if (klass == "double") return H5T_NATIVE_DOUBLE;
        if (klass == "single") return H5T_NATIVE_FLOAT;
        if (klass == "int8") return H5T_NATIVE_INT8;
        if (klass == "uint8" || klass == "logical") return H5T_NATIVE_UINT8;
        if (klass == "int16") return H5T_NATIVE_INT16;
        if (klass == "uint16") return H5T_NATIVE_UINT16;
        if (klass == "int32") return H5T_NATIVE_INT32;
        if (klass == "uint32") return H5T_NATIVE_UINT32;
        if (klass == "int64") return H5T_NATIVE_INT64;
        return H5T_NATIVE_UINT64;
    }

    template <class T>
    static void widen(const std::vector<unsigned char>& raw, double* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            T v;
            std::memcpy(&v, raw.data() + i * sizeof(T), sizeof(T));
            out[i] = static_cast<double>(v);
        }
    }

    // n values of the class's own type, read as that type and widened to
    // doubles (a value the type does not hold is clipped to it, as stored).
    void numbers(hid_t dset, const std::string& klass, double* out, std::uint64_t n) {
        const hid_t mem = memType(klass);
        if (mem == H5T_NATIVE_DOUBLE) return readChecked(dset, mem, out, n);
        const std::size_t size = H5Tget_size(mem);
        checkStorage(dset, n);
        require(double(n) * double(size));
        std::vector<unsigned char> raw(n * size);
        readChecked(dset, mem, raw.data(), n);
        if (klass == "single") widen<float>(raw, out, n);
        else if (klass == "int8") widen<std::int8_t>(raw, out, n);
        else if (klass == "uint8" || klass == "logical") widen<std::uint8_t>(raw, out, n);
        else if (klass == "int16") widen<std::int16_t>(raw, out, n);
        else if (klass == "uint16") widen<std::uint16_t>(raw, out, n);
        else if (klass == "int32") widen<std::int32_t>(raw, out, n);
        else if (klass == "uint32") widen<std::uint32_t>(raw, out, n);
        else if (klass == "int64") widen<std::int64_t>(raw, out, n);
        else widen<std::uint64_t>(raw, out, n);
    }

    std::uint64_t count2(const Header& h) const {
        std::uint64_t n = 0;
        if (!product(h.dims, n)) damaged("it states more values than can be counted");
        return n;
    }

    MatValue dense(hid_t dset, const Header& h) {
        if (h.dims.size() != 2) return unsupported(fmt::format("{}-dimensional array", h.dims.size()));
        if (h.complex) return unsupported("complex matrix");
        const std::uint64_t n = count2(h);
        constexpr std::uint64_t most = std::numeric_limits<Eigen::Index>::max();
        if (h.dims[0] > most || h.dims[1] > most) damaged("it states more values than can be counted");
        if (h.marked || n == 0) {
            if (!h.marked) checkStorage(dset, 0);
            return MatValue(Eigen::MatrixXd(static_cast<Eigen::Index>(h.dims[0]), static_cast<Eigen::Index>(h.dims[1])));
        }
        // stated against stored bytes, then against the memory, before the
        // matrix is allocated
        checkStorage(dset, n);
        require(double(n) * 8);
        Eigen::MatrixXd m(static_cast<Eigen::Index>(h.dims[0]), static_cast<Eigen::Index>(h.dims[1]));
        numbers(dset, h.klass, m.data(), n);
        return MatValue(std::move(m));
    }

    MatValue text(hid_t dset, const Header& h) {
        if (h.dims.size() != 2) return unsupported(fmt::format("{}-dimensional char array", h.dims.size()));
        const std::uint64_t n = count2(h);
        if (n == 0 || h.marked) return MatValue(std::string());
        if (h.dims[0] != 1) return unsupported(fmt::format("char matrix of {} rows", h.dims[0]));
        checkStorage(dset, n);
        require(double(n) * 2 * 3);
        std::u16string units(n, u'\0');
        readChecked(dset, H5T_NATIVE_UINT16, units.data(), n);
        return MatValue(mattext::fromUtf16(units.data(), n));
    }

    // A one-dimensional member of a sparse matrix: its n values as `mem`.
    template <class T>
    std::vector<T> column(hid_t group, const char* name, hid_t mem, std::uint64_t n) {
        const Hid d = member(group, name, true);
        const Hid space(H5Dget_space(d.get()), H5Sclose);
        if (!space.valid()) cannot();
        if (points(space.get()) != n)
            damaged(fmt::format("malformed sparse matrix: {} holds {} values, not {}", name, points(space.get()), n));
        checkStorage(d.get(), n);
        require(double(n) * sizeof(T));
        std::vector<T> v(n);
        readChecked(d.get(), mem, v.data(), n);
        return v;
    }

    MatValue sparse(hid_t group, const Header& h) {
        if (h.complex) return unsupported("complex sparse matrix");
        if (tooLarge(h)) return unsupported("sparse matrix too large");
        const std::vector<std::uint64_t> jc = column<std::uint64_t>(group, "jc", H5T_NATIVE_UINT64, h.cols + 1);
        const std::uint64_t nnz = jc[h.cols];
        if (jc[0] != 0) damaged("malformed sparse matrix: its first column does not start at 0");
        for (std::uint64_t j = 0; j < h.cols; ++j)
            if (jc[j] > jc[j + 1]) damaged("malformed sparse matrix: its column starts decrease");
        if (nnz != h.stored) damaged(fmt::format("malformed sparse matrix: it states {} entries and holds {}", nnz, h.stored));
        if (nnz > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return unsupported("sparse matrix too large");
        Eigen::SparseMatrix<double> s(static_cast<Eigen::Index>(h.rows), static_cast<Eigen::Index>(h.cols));
        if (nnz == 0) return MatValue(std::move(s));
        const std::vector<std::uint64_t> ir = column<std::uint64_t>(group, "ir", H5T_NATIVE_UINT64, nnz);
        for (const std::uint64_t r : ir)
            if (r >= h.rows) damaged("malformed sparse matrix: a row beyond its rows");
        const Hid data = member(group, "data", true);
        checkStorage(data.get(), nnz);
        require(double(nnz) * 12 + double(h.cols) * 4);
        s.resizeNonZeros(static_cast<Eigen::Index>(nnz));
        numbers(data.get(), h.klass, s.valuePtr(), nnz);
        // Assembled where the values lie.
        std::copy(jc.begin(), jc.end(), s.outerIndexPtr());
        std::copy(ir.begin(), ir.end(), s.innerIndexPtr());
        matsparse::assemble(s);
        return MatValue(std::move(s));
    }

    // The references a dataset holds, n of them.
    std::vector<hobj_ref_t> references(hid_t dset, std::uint64_t n) {
        const Hid type(H5Dget_type(dset), H5Tclose);
        if (!type.valid()) cannot();
        if (H5Tget_class(type.get()) != H5T_REFERENCE || H5Tequal(type.get(), H5T_STD_REF_OBJ) <= 0)
            damaged("a cell or a field of records holds no references");
        checkStorage(dset, n);
        require(double(n) * (sizeof(hobj_ref_t) + sizeof(MatValue)));
        std::vector<hobj_ref_t> refs(n);
        readChecked(dset, H5T_STD_REF_OBJ, refs.data(), n);
        return refs;
    }

    // The addresses of the parts in "#refs#", the only ones a reference may name.
    const std::unordered_set<std::uint64_t>& referable() {
        if (refs_) return *refs_;
        refs_.emplace();
        const htri_t exists = H5Lexists(root_.get(), "#refs#", lapl_.get());
        if (exists < 0) cannot();
        if (exists == 0) return *refs_;
        const Hid g = open(root_.get(), "#refs#");
        if (!g.valid() || H5Iget_type(g.get()) != H5I_GROUP) damaged("its file's #refs# is no group");
        struct Pass {
            std::unordered_set<std::uint64_t>* set;
            hid_t file;
        } pass{&*refs_, file_.get()};
        hsize_t idx = 0;
        const herr_t r = H5Literate(
            g.get(), H5_INDEX_NAME, H5_ITER_NATIVE, &idx,
            [](hid_t, const char*, const H5L_info_t* info, void* data) -> herr_t {
                auto& p = *static_cast<Pass*>(data);
                ++g_visited;
                if (info->type != H5L_TYPE_HARD) return 0;
#if H5_VERSION_GE(1, 12, 0)
                haddr_t addr = 0;
                if (H5VLnative_token_to_addr(p.file, info->u.token, &addr) < 0) return -1;
                p.set->insert(addr);
#else
                p.set->insert(info->u.address);
#endif
                return 0;
            },
            &pass);
        if (r < 0) cannot();
        return *refs_;
    }

    // The part a reference names, read.
    MatValue referred(hid_t from, hobj_ref_t ref, int depth) {
        std::uint64_t addr = 0;
        static_assert(sizeof(hobj_ref_t) == sizeof(std::uint64_t));
        std::memcpy(&addr, &ref, sizeof addr);
        if (!referable().count(addr)) damaged("a reference names nothing in the file");
        ++g_visited;
        const Hid obj(H5Rdereference2(from, H5P_DEFAULT, H5R_OBJECT, &ref), H5Oclose);
        if (!obj.valid()) damaged("a reference does not open");
        const H5I_type_t t = H5Iget_type(obj.get());
        if (t != H5I_DATASET && t != H5I_GROUP) damaged("a reference names no array");
        return part(obj.get(), depth + 1);
    }

    MatValue part(hid_t obj, int depth) {
        if (depth > kMostDepth) damaged(fmt::format("its parts are nested deeper than {}", kMostDepth));
        const Header h = header(obj);
        return value(obj, h, depth);
    }

    MatValue cell(hid_t dset, const Header& h, int depth) {
        std::uint64_t n = 0;
        if (!product(h.dims, n)) damaged("it states more values than can be counted");
        if (h.dims.size() != 2 || (n > 0 && h.dims[0] != 1 && h.dims[1] != 1))
            return unsupported("cell array that is not a vector");
        if (h.marked || n == 0) return MatValue(MatList());
        enter(dset);
        const std::vector<hobj_ref_t> refs = references(dset, n);
        MatList list;
        list.reserve(n);
        for (const hobj_ref_t r : refs) list.push_back(referred(dset, r, depth));
        return MatValue(std::move(list));
    }

    MatValue records(hid_t obj, const Header& h, int depth) {
        std::uint64_t n = 0;
        if (!product(h.dims, n)) damaged("it states more values than can be counted");
        if (h.dims.size() != 2 || (n > 1 && h.dims[0] != 1 && h.dims[1] != 1))
            return unsupported("struct array that is not a vector");
        if (h.marked) return MatValue(MatStructArray{});
        enter(obj);
        const std::size_t nf = h.fields.size();
        if (!h.array) {
            // Each name once, as at level 5 (the first named twice said).
            std::unordered_set<std::string_view> named;
            for (const std::string& f : h.fields)
                if (!named.insert(f).second) damaged(fmt::format("its field {} is stored twice", f));
            std::vector<MatValue> values;
            values.reserve(nf);
            for (const std::string& f : h.fields) {
                const Hid m = member(obj, f.c_str(), true);
                values.push_back(part(m.get(), depth + 1));
            }
            return MatValue(MatReading::record(std::make_shared<std::vector<std::string>>(h.fields), std::move(values)));
        }
        require(double(n) * double(nf) * (sizeof(MatValue) + sizeof(hobj_ref_t)));
        std::vector<std::vector<MatValue>> values(n);
        for (auto& v : values) v.reserve(nf);
        for (const std::string& f : h.fields) {
            const Hid m = member(obj, f.c_str(), true);
            if (H5Iget_type(m.get()) != H5I_DATASET) damaged(fmt::format("its field {} holds no references", f));
            const Hid space(H5Dget_space(m.get()), H5Sclose);
            if (!space.valid()) cannot();
            if (points(space.get()) != n)
                damaged(fmt::format("its field {} holds {} references for {} records", f, points(space.get()), n));
            enter(m.get());
            const std::vector<hobj_ref_t> refs = references(m.get(), n);
            for (std::uint64_t e = 0; e < n; ++e) values[e].push_back(referred(m.get(), refs[e], depth));
        }
        auto names = std::make_shared<std::vector<std::string>>(h.fields);
        std::vector<MatStruct> elems;
        elems.reserve(n);
        for (auto& v : values) elems.push_back(MatReading::record(names, std::move(v)));
        if (n == 1) return MatValue(std::move(elems[0]));
        return MatValue(MatStructArray{std::move(elems)});
    }

    const std::string& path_;
    Hid file_, lapl_, root_;
    std::string current_;
    // Confined: the address-space limit, the most it may be raised to, and
    // the address space held when last looked at with what was asked since.
    bool confined_ = false;
    double ceiling_ = 0, cap_ = std::numeric_limits<double>::infinity(), held_ = 0;
    bool raised_ = false;
    std::unordered_set<std::uint64_t> visited_;
    std::optional<std::unordered_set<std::uint64_t>> refs_;
};

}  // namespace

bool isLevel73(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char h[128];
    if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return false;
    if (h[126] == 'I' && h[127] == 'M') return (h[124] | h[125] << 8) == 0x0200;
    if (h[126] == 'M' && h[127] == 'I') return (h[124] << 8 | h[125]) == 0x0200;
    return false;
}

MatVars read(const std::string& path, const std::vector<std::string>* names, const MatUse& use, bool confined) {
    const bool level73 = isLevel73(path);
    std::lock_guard<std::mutex> lock(libraryMutex());
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    File file(path, level73, confined);
    const std::vector<std::string> listed = file.list();
    std::vector<const std::string*> wanted;
    if (!names) {
        for (const std::string& n : listed) wanted.push_back(&n);
    } else {
        std::unordered_set<std::string_view> inFile(listed.begin(), listed.end());
        std::unordered_set<std::string_view> asked;
        for (const std::string& n : *names)
            if (inFile.count(n) && asked.insert(n).second) wanted.push_back(&n);
    }
    MatVars out(path);
    for (const std::string* name : wanted) {
        file.nextVariable();
        const Hid obj = file.variable(*name);
        if (!obj.valid()) continue;
        const Header h = file.header(obj.get());
        if (use && !use(*name, File::shape(h), out)) continue;
        MatReading::append(out, *name, file.value(obj.get(), h, 0));
    }
    return out;
}

std::size_t objectsVisited() { return g_visited.load(); }

}  // namespace veld::mat73
