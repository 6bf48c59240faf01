/*
 * Finds out what a part of the file is before its values are read, then says what reading can make
 * of it. header() sends a group or a dataset to its own function; both take the class from the
 * attributes and the dimensions from the dataspaces, and fill one Header. Values are read at this
 * stage only for a dataset marked empty, whose data are its dimensions, and only after
 * checkStorage() has passed them. shape() works from the finished Header alone and does not touch
 * the file.
 */
#include "matfile/level73header.hpp"

#include <cstring>
#include <fmt/format.h>
#include <optional>

#include "matfile/level73storage.hpp"

namespace veld::mat73 {
namespace {

// The most fields a struct may state.
constexpr std::uint64_t kMostFields = 65536;

// Reads the attributes of one object. It keeps the identifier without owning it, so the object
// must stay open as long as this is used.
class Attributes {
public:
    Attributes(File& file, hid_t obj) : file_(file), obj_(obj) {}

    bool has(const char* name) const {
        const htri_t r = H5Aexists(obj_, name);
        // A failed look-up is a fault, not an absence. Callers ask here first where an attribute
        // may be missing, because open() takes a missing one as unreadable.
        if (r < 0) file_.cannot();
        return r > 0;
    }

    // A text of one string, as stored (trailing nulls dropped); nullopt when
    // it is no fixed-length string.
    std::optional<std::string> text(const char* name) const {
        const Hid a = open(name);
        const Hid type(H5Aget_type(a.get()), H5Tclose);
        const Hid space(H5Aget_space(a.get()), H5Sclose);
        if (!type.valid() || !space.valid()) file_.cannot();
        if (H5Tget_class(type.get()) != H5T_STRING || H5Tis_variable_str(type.get()) != 0) return std::nullopt;
        const std::size_t size = H5Tget_size(type.get());
        // The size is bounded before the string is allocated. A text that is turned down here
        // makes classOf() take the part as empty, not as damaged.
        if (file_.points(space.get()) != 1 || size == 0 || size > 256) return std::nullopt;
        const Hid mem(H5Tcopy(H5T_C_S1), H5Tclose);
        // Null padding lets all `size` bytes carry text. With the null-terminated default,
        // "double" stored in exactly 6 bytes would lose its last letter to the terminator.
        if (!mem.valid() || H5Tset_size(mem.get(), size) < 0 || H5Tset_strpad(mem.get(), H5T_STR_NULLPAD) < 0)
            file_.cannot();
        std::string s(size, '\0');
        if (H5Aread(a.get(), mem.get(), s.data()) < 0) file_.cannot();
        s.resize(std::strlen(s.c_str()));
        return s;
    }

    // One number.
    std::uint64_t number(const char* name) const {
        const Hid a = open(name);
        const Hid space(H5Aget_space(a.get()), H5Sclose);
        const Hid type(H5Aget_type(a.get()), H5Tclose);
        if (!space.valid() || !type.valid()) file_.cannot();
        const H5T_class_t c = H5Tget_class(type.get());
        // Any width of integer or float is accepted, as the library converts it to 64 bits on
        // reading; an array or a text is refused, so exactly one value is written to v.
        if (file_.points(space.get()) != 1 || (c != H5T_INTEGER && c != H5T_FLOAT))
            file_.damaged(fmt::format("its attribute {} is not one number", name));
        std::uint64_t v = 0;
        if (H5Aread(a.get(), H5T_NATIVE_UINT64, &v) < 0) file_.cannot();
        return v;
    }

    // MATLAB_fields: the names of a struct's fields, each a variable-length
    // list of characters.
    std::vector<std::string> fieldNames() const {
        const Hid a = open("MATLAB_fields");
        const Hid space(H5Aget_space(a.get()), H5Sclose);
        const Hid type(H5Aget_type(a.get()), H5Tclose);
        if (!space.valid() || !type.valid()) file_.cannot();
        if (H5Tget_class(type.get()) != H5T_VLEN) file_.damaged("its field names are not stored as names");
        const std::uint64_t n = file_.points(space.get());
        // Tested before the list below is allocated, since the count comes straight from the file.
        if (n > kMostFields) file_.damaged(fmt::format("it states {} fields", n));
        const Hid base(H5Tcopy(H5T_C_S1), H5Tclose);
        if (!base.valid() || H5Tset_size(base.get(), 1) < 0 || H5Tset_strpad(base.get(), H5T_STR_NULLPAD) < 0)
            file_.cannot();
        const Hid mem(H5Tvlen_create(base.get()), H5Tclose);
        if (!mem.valid()) file_.cannot();
        std::vector<hvl_t> names(n);
        // The library allocates the characters of each name itself, so from here on every way out
        // has to give them back with H5Dvlen_reclaim.
        if (H5Aread(a.get(), mem.get(), names.data()) < 0) file_.cannot();
        std::vector<std::string> out;
        out.reserve(n);
        for (const hvl_t& v : names) {
            if (v.len > kMostNameBytes || (v.len > 0 && !v.p)) {
                // damaged() does not return, so the names are given back before it is called.
                H5Dvlen_reclaim(mem.get(), space.get(), H5P_DEFAULT, names.data());
                file_.damaged(fmt::format("a field name is longer than {} bytes", kMostNameBytes));
            }
            out.emplace_back(static_cast<const char*>(v.p), v.len);
            // The length is the stored one and may include padding: 3 bytes of "ab" and a null
            // become "ab".
            out.back().resize(std::strlen(out.back().c_str()));
        }
        H5Dvlen_reclaim(mem.get(), space.get(), H5P_DEFAULT, names.data());
        return out;
    }

    // MATLAB_object_decode, then MATLAB_class.
    Is classOf(Header& h) const {
        // This goes before the class, so h.klass stays empty for an object even if it states a
        // class as well.
        if (has("MATLAB_object_decode")) return Is::Object;
        if (!has("MATLAB_class")) return Is::Empty;
        const std::optional<std::string> k = text("MATLAB_class");
        if (!k) return Is::Empty;
        // Kept even when the name is none of those below and the part is taken as empty.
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

    // MATLAB_empty, stated and not 0.
    bool markedEmpty() const { return has("MATLAB_empty") && number("MATLAB_empty") != 0; }

private:
    Hid open(const char* name) const {
        Hid a(H5Aopen(obj_, name, H5P_DEFAULT), H5Aclose);
        if (!a.valid()) file_.cannot();
        return a;
    }

    File& file_;
    hid_t obj_;
};

Header datasetHeader(File& file, hid_t dset) {
    const Attributes attributes(file, dset);
    Header h;
    h.is = attributes.classOf(h);
    const Hid space(H5Dget_space(dset), H5Sclose);
    const Hid type(H5Dget_type(dset), H5Tclose);
    if (!space.valid() || !type.valid()) file.cannot();
    h.dims = file.dims(space.get());
    h.complex = H5Tget_class(type.get()) == H5T_COMPOUND;
    if (h.is == Is::Struct) {
        // only an empty array of records is stored as a dataset
        if (!attributes.markedEmpty()) file.damaged("a struct is stored as a dataset");
    } else if (h.is == Is::Empty || h.is == Is::Function || h.is == Is::Object) {
        // These kinds return with the dimensions of the dataspace; their empty mark is not looked
        // at.
        return h;
    }
    if (attributes.markedEmpty()) {
        h.marked = true;
        // the data hold the dimensions, as many as the last one states
        const std::uint64_t rank = h.dims.empty() ? 1 : h.dims[0];
        // The dimensions are already reversed, so h.dims[0] is the dataspace's last one. An empty
        // 0 by 3 matrix is a dataset of the 2 values 0 and 3: rank is 2, n is 2, and h.dims
        // becomes {0, 3}. A 2 by 2 dataset would give rank 2 but n 4 and is refused.
        const std::uint64_t n = file.points(space.get());
        if (n != rank || rank > kMostRank)
            file.damaged(fmt::format("it is marked empty and states {} dimensions in {} values", rank, n));
        Dims dims(rank);
        // The storage is checked before the read, and n equals the length of `dims` by the test
        // above, so the read fills the buffer exactly.
        checkStorage(file, dset, n, Holds::integers("its dimensions are"));
        readValues(file, dset, H5T_NATIVE_UINT64, dims.data(), n);
        h.dims = std::move(dims);
        std::uint64_t count = 0;
        // A part marked empty must have a zero among its dimensions; a product that overflows is
        // refused too.
        if (!product(h.dims, count) || count != 0) file.damaged("it is marked empty and states values");
        h.complex = false;
    }
    return h;
}

Header groupHeader(File& file, hid_t group) {
    const Attributes attributes(file, group);
    Header h;
    if (attributes.has("MATLAB_sparse")) {
        h.is = Is::Sparse;
        // Called only to fill h.klass, from which shape() tells whether the values are doubles;
        // the kind it returns is dropped, as the part stays sparse.
        attributes.classOf(h);
        h.rows = attributes.number("MATLAB_sparse");
        h.dims = {h.rows, 0};
        const Hid jc = file.member(group, "jc", true);
        const Hid jcSpace(H5Dget_space(jc.get()), H5Sclose);
        if (!jcSpace.valid()) file.cannot();
        const std::uint64_t n = file.points(jcSpace.get());
        // There is one column start more than there are columns, so 4 starts mean 3 columns. With
        // none at all, n - 1 would wrap round to a huge count.
        if (n == 0) file.damaged("malformed sparse matrix: it has no column starts");
        h.cols = n - 1;
        h.dims[1] = h.cols;
        // A sparse matrix without `data` is accepted: `stored` stays 0 and it is not complex.
        if (const Hid data = file.member(group, "data", false); data.valid()) {
            const Hid dspace(H5Dget_space(data.get()), H5Sclose);
            const Hid dtype(H5Dget_type(data.get()), H5Tclose);
            if (!dspace.valid() || !dtype.valid()) file.cannot();
            h.stored = file.points(dspace.get());
            h.complex = H5Tget_class(dtype.get()) == H5T_COMPOUND;
        }
        return h;
    }
    h.is = attributes.classOf(h);
    if (h.is == Is::Function || h.is == Is::Object) return h;
    // Only sparse matrices and structs are read from groups, so a group that states another class,
    // or none, is taken as empty.
    if (h.is != Is::Struct) {
        h.is = Is::Empty;
        return h;
    }
    // The attribute comes first, for it gives the names in its own order; the listing gives them
    // in the order HDF5 keeps the links.
    h.fields = attributes.has("MATLAB_fields") ? attributes.fieldNames() : file.memberNames(group);
    h.dims = {1, 1};
    if (h.fields.empty()) return h;
    // the fields of an array of records hold a reference for each record
    const Hid first = file.member(group, h.fields[0].c_str(), true);
    // A cell array is also a dataset of references, but it states a class. References without a
    // class therefore mean one record each, and the dimensions of this first field become those of
    // the struct array. Otherwise the group is a single 1 by 1 struct.
    if (H5Iget_type(first.get()) == H5I_DATASET && !Attributes(file, first.get()).has("MATLAB_class")) {
        const Hid type(H5Dget_type(first.get()), H5Tclose);
        const Hid space(H5Dget_space(first.get()), H5Sclose);
        if (!type.valid() || !space.valid()) file.cannot();
        if (H5Tget_class(type.get()) == H5T_REFERENCE) {
            h.array = true;
            h.dims = file.dims(space.get());
        }
    }
    return h;
}

}  // namespace

bool product(const Dims& dims, std::uint64_t& n) {
    n = 1;
    for (const std::uint64_t d : dims) {
        // The test divides so that the product itself cannot overflow: for 2^32 times 2^32 the
        // quotient is 2^32 - 1, less than n, and the answer is false. n then holds only the
        // product so far. No dimensions at all give 1.
        if (d != 0 && n > std::numeric_limits<std::uint64_t>::max() / d) return false;
        n *= d;
    }
    return true;
}

Header header(File& file, hid_t obj) {
    return H5Iget_type(obj) == H5I_GROUP ? groupHeader(file, obj) : datasetHeader(file, obj);
}

MatShape shape(const Header& h) {
    using Kind = MatValue::Kind;
    MatShape s;
    s.rank = h.dims.size();
    s.rows = h.dims.empty() ? 0 : h.dims[0];
    // A part with one dimension is counted as a single column, though twoD stays false and most
    // kinds below refuse it.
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
        // The dimensions of such a part are not those of any values, so they are told as 0 by 0.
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
            // One record is a Struct, while 1 by 3 and 0 by 0 are both a StructArray; 2 by 2 is
            // refused.
            if (twoD && (n <= 1 || vector)) s.kind = n == 1 ? Kind::Struct : Kind::StructArray;
            else no("struct array that is not a vector");
            break;
        case Is::Object: no("object"); break;
        case Is::Function: no("function handle"); break;
    }
    // Comes last to override the choice made above, which may rest on an n that was not fully
    // counted.
    if (!counted) no("variable of invalid size");
    return s;
}

}  // namespace veld::mat73
