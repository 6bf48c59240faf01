/*
 * Turns an open HDF5 part and its header into a MatValue. value() picks a reader by the header's
 * class; cells and records come back through part(), which reads each child's own header, so the
 * depth travels along the recursion. Stored data take one path: checkStorage on what the file
 * states, file_.require for the memory, allocation, then readValues. A contradiction in the file
 * goes to file_.damaged, which the code after it counts on not to return, while an array this
 * layer cannot represent becomes a MatUnsupported. visited_ lasts for one variable, refs_ as long
 * as the object.
 */
#include "matfile/level73values.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "matfile/level73storage.hpp"
#include "matfile/reading.hpp"
#include "matfile/sparse.hpp"
#include "matfile/text.hpp"

#if H5_VERSION_GE(1, 12, 0)
#include <H5VLnative.h>
#endif

namespace veld::mat73 {
namespace {

// The variable itself is at depth 0, so a part at depth 64 is still read and one at 65 is refused.
// This bounds the stack and the handles held open by the recursion.
constexpr int kMostDepth = 64;

MatValue unsupported(std::string what) { return MatValue(MatUnsupported{std::move(what)}); }

template <class T>
void widen(const std::vector<unsigned char>& raw, double* out, std::size_t n) {
    // Copied byte by byte because raw is no array of T. A 64-bit integer beyond 2^53 loses its low
    // bits as a double: 9007199254740993 becomes 9007199254740992.
    for (std::size_t i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, raw.data() + i * sizeof(T), sizeof(T));
        out[i] = static_cast<double>(v);
    }
}

}  // namespace

// The containers met are forgotten first, so that two variables may lead to the same part; refs_
// stays, since it describes the whole file.
MatValue Values::variable(hid_t obj, const Header& h) {
    visited_.clear();
    return value(obj, h, 0);
}

MatValue Values::value(hid_t obj, const Header& h, int depth) {
    if (depth > kMostDepth) file_.damaged(fmt::format("its parts are nested deeper than {}", kMostDepth));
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

// The depth is tested before the header is read, so a part nested too deep costs nothing more.
MatValue Values::part(hid_t obj, int depth) {
    if (depth > kMostDepth) file_.damaged(fmt::format("its parts are nested deeper than {}", kMostDepth));
    const Header h = header(file_, obj);
    return value(obj, h, depth);
}

std::uint64_t Values::count(const Header& h) const {
    std::uint64_t n = 0;
    if (!product(h.dims, n)) file_.damaged("it states more values than can be counted");
    return n;
}

// A container (a cell array or a group) is read once in a variable: a part
// met again is a cycle or a part shared, which no writer makes.
void Values::enter(hid_t obj) {
    // Keyed by the address in the file, so one object reached through two handles or names counts
    // as the same. Numbers, texts and sparse matrices are not entered, so those may be referred to
    // more than once.
    if (!visited_.insert(file_.address(obj)).second) file_.damaged("it refers to one of its parts twice");
}

// n values of a checked dataset of the class's own type, read as that type
// and widened to doubles.
void Values::numbers(hid_t dset, const std::string& klass, double* out, std::uint64_t n) {
    const hid_t mem = memoryType(klass);
    // Doubles go straight into out without a second buffer. The test compares type handles, so
    // memoryType must return the library's own id: a copy of it would fall through to the last
    // branch below and be widened as uint64.
    if (mem == H5T_NATIVE_DOUBLE) return readValues(file_, dset, mem, out, n);
    const std::size_t size = H5Tget_size(mem);
    // The raw buffer comes on top of out: a million int16 values ask for 2,000,000 more bytes. The
    // product is taken in doubles, which cannot wrap around.
    file_.require(double(n) * double(size));
    std::vector<unsigned char> raw(n * size);
    readValues(file_, dset, mem, raw.data(), n);
    // Each T must have the size of mem. The last branch takes uint64 and whatever name is not
    // listed, so a new class needs a branch of its own.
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

MatValue Values::dense(hid_t dset, const Header& h) {
    if (h.dims.size() != 2) return unsupported(fmt::format("{}-dimensional array", h.dims.size()));
    if (h.complex) return unsupported("complex matrix");
    const std::uint64_t n = count(h);
    constexpr std::uint64_t most = std::numeric_limits<Eigen::Index>::max();
    // count() does not catch this when the other dimension is 0: 0 x 2^63 multiplies to 0, yet its
    // columns would turn negative in the signed Eigen::Index.
    if (h.dims[0] > most || h.dims[1] > most) file_.damaged("it states more values than can be counted");
    const auto rows = static_cast<Eigen::Index>(h.dims[0]), cols = static_cast<Eigen::Index>(h.dims[1]);
    if (h.marked) return MatValue(Eigen::MatrixXd(rows, cols));
    // stated against stored bytes, then against the memory, before the
    // matrix is allocated
    checkStorage(file_, dset, n, Holds::values(h.klass));
    // Returned only after the check, so an empty dataset goes through it too; the matrix keeps its
    // shape, such as 0x5.
    if (n == 0) return MatValue(Eigen::MatrixXd(rows, cols));
    file_.require(double(n) * 8);
    Eigen::MatrixXd m(rows, cols);
    numbers(dset, h.klass, m.data(), n);
    return MatValue(std::move(m));
}

MatValue Values::text(hid_t dset, const Header& h) {
    if (h.dims.size() != 2) return unsupported(fmt::format("{}-dimensional char array", h.dims.size()));
    const std::uint64_t n = count(h);
    // Comes before the test of the rows, so an empty text of any two dimensions, 0x0 or 3x0, reads
    // as an empty string.
    if (n == 0 || h.marked) return MatValue(std::string());
    if (h.dims[0] != 1) return unsupported(fmt::format("char matrix of {} rows", h.dims[0]));
    checkStorage(file_, dset, n, Holds::values("char"));
    // Six bytes a unit: 2 for its place in units, and room for the 3 that a UTF-16 unit takes at
    // most in UTF-8.
    file_.require(double(n) * 2 * 3);
    std::u16string units(n, u'\0');
    readValues(file_, dset, H5T_NATIVE_UINT16, units.data(), n);
    return MatValue(mattext::fromUtf16(units.data(), n));
}

// A one-dimensional member of a sparse matrix: its n values as `mem`.
template <class T>
std::vector<T> Values::column(hid_t group, const char* name, hid_t mem, std::uint64_t n) {
    const Hid d = file_.member(group, name, true);
    const Hid space(H5Dget_space(d.get()), H5Sclose);
    if (!space.valid()) file_.cannot();
    // The read fills exactly n places of v, so the dataset's own count must agree before n is used
    // for the check and the allocation.
    if (file_.points(space.get()) != n)
        file_.damaged(
            fmt::format("malformed sparse matrix: {} holds {} values, not {}", name, file_.points(space.get()), n));
    checkStorage(file_, d.get(), n, Holds::integers(fmt::format("its part {} is", name)));
    file_.require(double(n) * sizeof(T));
    std::vector<T> v(n);
    readValues(file_, d.get(), mem, v.data(), n);
    return v;
}

MatValue Values::sparse(hid_t group, const Header& h) {
    if (h.complex) return unsupported("complex sparse matrix");
    if (tooLarge(h)) return unsupported("sparse matrix too large");
    // One start for each column and the end of the last: columns of 2, 0 and 1 entries give 0, 2,
    // 2, 3, and jc[3] is the number of entries.
    const std::vector<std::uint64_t> jc = column<std::uint64_t>(group, "jc", H5T_NATIVE_UINT64, h.cols + 1);
    const std::uint64_t nnz = jc[h.cols];
    if (jc[0] != 0) file_.damaged("malformed sparse matrix: its first column does not start at 0");
    // With the first start 0 and none decreasing, each start lies between 0 and nnz. Starts of 0,
    // 5, 2, 3 would send the first column past the 3 entries, and are refused here.
    for (std::uint64_t j = 0; j < h.cols; ++j)
        if (jc[j] > jc[j + 1]) file_.damaged("malformed sparse matrix: its column starts decrease");
    if (nnz != h.stored)
        file_.damaged(fmt::format("malformed sparse matrix: it states {} entries and holds {}", nnz, h.stored));
    // Eigen's sparse matrix keeps its indices as int by default, so starts and rows are narrowed
    // when copied below; this and the test of the rows come first.
    if (nnz > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return unsupported("sparse matrix too large");
    Eigen::SparseMatrix<double> s(static_cast<Eigen::Index>(h.rows), static_cast<Eigen::Index>(h.cols));
    // Without entries, ir and data are not looked up, so a file may leave them out.
    if (nnz == 0) return MatValue(std::move(s));
    const std::vector<std::uint64_t> ir = column<std::uint64_t>(group, "ir", H5T_NATIVE_UINT64, nnz);
    for (const std::uint64_t r : ir)
        if (r >= h.rows) file_.damaged("malformed sparse matrix: a row beyond its rows");
    const Hid data = file_.member(group, "data", true);
    checkStorage(file_, data.get(), nnz, Holds::values(h.klass));
    // An entry takes 8 bytes for its value and 4 for its row, a column 4 for its start: 1000
    // entries in 10 columns ask for 12,040.
    file_.require(double(nnz) * 12 + double(h.cols) * 4);
    // Must come before valuePtr() and innerIndexPtr() are written through, as it makes the room
    // they point to.
    s.resizeNonZeros(static_cast<Eigen::Index>(nnz));
    numbers(data.get(), h.klass, s.valuePtr(), nnz);
    // Assembled where the values lie.
    std::copy(jc.begin(), jc.end(), s.outerIndexPtr());
    std::copy(ir.begin(), ir.end(), s.innerIndexPtr());
    // Nothing above tests whether the rows within a column are in order or repeated, so s is not
    // returned before this step.
    matsparse::assemble(s);
    return MatValue(std::move(s));
}

// The references a dataset holds, n of them.
std::vector<hobj_ref_t> Values::references(hid_t dset, std::uint64_t n) {
    const Hid type(H5Dget_type(dset), H5Tclose);
    if (!type.valid()) file_.cannot();
    // H5Tequal is negative when it fails, so a failed comparison is refused like an unequal type.
    if (H5Tget_class(type.get()) != H5T_REFERENCE || H5Tequal(type.get(), H5T_STD_REF_OBJ) <= 0)
        file_.damaged("a cell or a field of records holds no references");
    checkStorage(file_, dset, n, Holds::references());
    // Asks for the MatValue each reference will become as well, because cell() reserves its list
    // without asking again.
    file_.require(double(n) * (sizeof(hobj_ref_t) + sizeof(MatValue)));
    std::vector<hobj_ref_t> refs(n);
    readValues(file_, dset, H5T_STD_REF_OBJ, refs.data(), n);
    return refs;
}

const std::unordered_set<std::uint64_t>& Values::referable() {
    if (refs_) return *refs_;
    // Set before the group is looked for: a file without #refs# gets an empty set, and with it
    // every reference is refused.
    refs_.emplace();
    if (!file_.hasLink(file_.root(), "#refs#")) return *refs_;
    const Hid g = file_.open(file_.root(), "#refs#");
    if (!g.valid() || H5Iget_type(g.get()) != H5I_GROUP) file_.damaged("its file's #refs# is no group");
    struct Pass {
        std::unordered_set<std::uint64_t>* set;
        hid_t file;
    } pass{&*refs_, file_.id()};
    hsize_t idx = 0;
    const herr_t r = H5Literate(
        g.get(), H5_INDEX_NAME, H5_ITER_NATIVE, &idx,
        [](hid_t, const char*, const H5L_info_t* info, void* data) -> herr_t {
            auto& p = *static_cast<Pass*>(data);
            // Soft and external links carry no object address, so they add nothing. Only the
            // group's direct members are listed; groups inside it are not walked.
            if (info->type != H5L_TYPE_HARD) return 0;
#if H5_VERSION_GE(1, 12, 0)
            // From HDF5 1.12 a link gives a token, turned back into an address here so that it
            // compares with what a reference holds.
            haddr_t addr = 0;
            if (H5VLnative_token_to_addr(p.file, info->u.token, &addr) < 0) return -1;
            p.set->insert(addr);
#else
            p.set->insert(info->u.address);
#endif
            return 0;
        },
        &pass);
    if (r < 0) file_.cannot();
    return *refs_;
}

// The part a reference names, read.
MatValue Values::referred(hid_t from, hobj_ref_t ref, int depth) {
    std::uint64_t addr = 0;
    static_assert(sizeof(hobj_ref_t) == sizeof(std::uint64_t));
    std::memcpy(&addr, &ref, sizeof addr);
    // The address is looked up before the library follows it, so H5Rdereference2 is given only
    // addresses that a hard link in #refs# names.
    if (!referable().count(addr)) file_.damaged("a reference names nothing in the file");
    const Hid obj(H5Rdereference2(from, H5P_DEFAULT, H5R_OBJECT, &ref), H5Oclose);
    if (!obj.valid()) file_.damaged("a reference does not open");
    const H5I_type_t t = H5Iget_type(obj.get());
    if (t != H5I_DATASET && t != H5I_GROUP) file_.damaged("a reference names no array");
    return part(obj.get(), depth + 1);
}

MatValue Values::cell(hid_t dset, const Header& h, int depth) {
    const std::uint64_t n = count(h);
    // 1x3 and 3x1 both become a list of 3, their orientation lost; 2x2 is unsupported. Empty cells
    // of any two dimensions pass.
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

MatValue Values::records(hid_t obj, const Header& h, int depth) {
    const std::uint64_t n = count(h);
    if (h.dims.size() != 2 || (n > 1 && h.dims[0] != 1 && h.dims[1] != 1))
        return unsupported("struct array that is not a vector");
    if (h.marked) return MatValue(MatStructArray{});
    enter(obj);
    const std::size_t nf = h.fields.size();
    // A single record's fields are members holding the values themselves, read by part(); an
    // array's fields are datasets of references, one for each record.
    if (!h.array) {
        // Each name once, as at level 5 (the first named twice said).
        std::unordered_set<std::string_view> named;
        for (const std::string& f : h.fields)
            if (!named.insert(f).second) file_.damaged(fmt::format("its field {} is stored twice", f));
        std::vector<MatValue> values;
        values.reserve(nf);
        for (const std::string& f : h.fields) {
            const Hid m = file_.member(obj, f.c_str(), true);
            values.push_back(part(m.get(), depth + 1));
        }
        return MatValue(MatReading::record(std::make_shared<std::vector<std::string>>(h.fields), std::move(values)));
    }
    file_.require(double(n) * double(nf) * (sizeof(MatValue) + sizeof(hobj_ref_t)));
    // The file stores by field, the result is by record: a = [a0, a1] and b = [b0, b1] become [a0,
    // b0] and [a1, b1]. Taking the fields in the order of h.fields keeps each value at the place
    // of its name.
    std::vector<std::vector<MatValue>> values(n);
    for (auto& v : values) v.reserve(nf);
    for (const std::string& f : h.fields) {
        const Hid m = file_.member(obj, f.c_str(), true);
        if (H5Iget_type(m.get()) != H5I_DATASET) file_.damaged(fmt::format("its field {} holds no references", f));
        const Hid space(H5Dget_space(m.get()), H5Sclose);
        if (!space.valid()) file_.cannot();
        // refs is indexed by record below, so a field with fewer references would be read past its
        // end.
        if (file_.points(space.get()) != n)
            file_.damaged(
                fmt::format("its field {} holds {} references for {} records", f, file_.points(space.get()), n));
        enter(m.get());
        const std::vector<hobj_ref_t> refs = references(m.get(), n);
        for (std::uint64_t e = 0; e < n; ++e) values[e].push_back(referred(m.get(), refs[e], depth));
    }
    auto names = std::make_shared<std::vector<std::string>>(h.fields);
    std::vector<MatStruct> elems;
    elems.reserve(n);
    for (auto& v : values) elems.push_back(MatReading::record(names, std::move(v)));
    // An array of one comes back as a plain record; one of none stays an empty array.
    if (n == 1) return MatValue(std::move(elems[0]));
    return MatValue(MatStructArray{std::move(elems)});
}

}  // namespace veld::mat73
