/*
 * Checks the v7.3 MAT reader mat73::read on files from three sources: ones matio writes, fixtures
 * laid out as MATLAB does, and ones built here on the HDF5 C library, some with bytes altered
 * afterwards. Tests of values compare the result with matio's road (matiofiles::readOther) and
 * with values spelled out; tests of refusals compare the exception's text with the sentence
 * expected. Writer builds the HDF5 content and puts the MAT header before it only when it closes,
 * so a test ends the Writer's scope before it reads. The last tests write the same record as level
 * 5 and as v7.3 and hold readMat, matio's road and this reader side by side.
 */
#include <gtest/gtest.h>
#include <hdf5.h>
#include <matio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error.hpp"
#include "matfile/matfile.hpp"
#include "matfile/matiofiles.hpp"
#include "matfile/level73.hpp"
#include "base/memory.hpp"
#include "memcmpcount.hpp"
#include "support/childrun.hpp"
#include "support/files.hpp"

namespace veld {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Ends in a slash, so a fixture's bare name is appended directly. VELD_TEST_DATA has to be a
// string defined by the build.
const std::string kFixtures = std::string(VELD_TEST_DATA) + "/hdf5-mat/";

// A null list of names asks for the whole file; the tests of named reads call mat73::read
// themselves with a list. With no `use` given, no variable is declined.
MatVars read73(const std::string& path, const MatUse& use = {}) { return mat73::read(path, nullptr, use); }

// Turns the outcome of a read into one string, so that a test compares a single text. An Error of
// another type comes back with a prefix, which makes the comparison fail and shows what was thrown
// instead; an exception that is no Error passes through and fails the test itself.
template <class Fn>
std::string refusal(Fn&& fn) {
    try {
        fn();
    } catch (const IncompleteMatFile& e) {
        return e.what();
    } catch (const Error& e) {
        return std::string("not as an IncompleteMatFile: ") + e.what();
    }
    return "<no error>";
}

// ---- files written by matio

struct VarFree {
    // Mat_VarFree also frees the cells and fields a variable holds, so a Var may own only an
    // outermost variable; a part owned by a Var as well would be freed twice.
    void operator()(matvar_t* v) const { Mat_VarFree(v); }
};
using Var = std::unique_ptr<matvar_t, VarFree>;

matvar_t* numeric(const char* name, matio_classes c, matio_types t, std::size_t rows, std::size_t cols, void* data,
                  int flags = 0) {
    // Two dimensions serve matrices, texts, lists and sparse matrices alike. Mat_VarCreate copies
    // `data` unless the flags say otherwise, so callers may pass locals that end before the
    // variable is written. The result belongs to the caller, or to the list or record it is put
    // into.
    size_t dims[2] = {rows, cols};
    return Mat_VarCreate(name, c, t, 2, dims, data, flags);
}

// Every kind of variable, as matio writes it into a v7.3 file.
void writeEveryKind(const std::string& path, matio_compression compression) {
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT73);
    // A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
    // and fails where it reads the file.
    ASSERT_NE(mat, nullptr);
    std::vector<Var> vars;
    double d[6] = {1.5, -2, std::numeric_limits<double>::infinity(), 1e-300, 7, -0.0};
    float f[6] = {0.1f, -2, 3, 4, 5, 6};
    std::int8_t i8[6] = {-128, 127, 0, 1, -1, 5};
    std::uint8_t u8[6] = {255, 0, 1, 2, 3, 4};
    std::int16_t i16[6] = {-32768, 32767, 0, 1, -1, 5};
    std::uint16_t u16[6] = {65535, 0, 1, 2, 3, 4};
    std::int32_t i32[6] = {std::numeric_limits<std::int32_t>::min(), 2147483647, 0, 1, -1, 5};
    std::uint32_t u32[6] = {4294967295u, 0, 1, 2, 3, 4};
    // The smallest int64 is -2^63, a power of two and so exact as a double. The second value, 2^53
    // + 1, is the first positive integer a double cannot hold, so both roads have to round it
    // alike.
    std::int64_t i64[6] = {std::numeric_limits<std::int64_t>::min(), (std::int64_t(1) << 53) + 1, 0, 1, -1, 5};
    std::uint64_t u64[6] = {std::numeric_limits<std::uint64_t>::max(), 0, 1, 2, 3, 4};
    vars.emplace_back(numeric("d", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, 3, d));
    vars.emplace_back(numeric("f", MAT_C_SINGLE, MAT_T_SINGLE, 3, 2, f));
    vars.emplace_back(numeric("i8", MAT_C_INT8, MAT_T_INT8, 1, 6, i8));
    vars.emplace_back(numeric("u8", MAT_C_UINT8, MAT_T_UINT8, 6, 1, u8));
    vars.emplace_back(numeric("i16", MAT_C_INT16, MAT_T_INT16, 2, 3, i16));
    vars.emplace_back(numeric("u16", MAT_C_UINT16, MAT_T_UINT16, 2, 3, u16));
    vars.emplace_back(numeric("i32", MAT_C_INT32, MAT_T_INT32, 2, 3, i32));
    vars.emplace_back(numeric("u32", MAT_C_UINT32, MAT_T_UINT32, 2, 3, u32));
    vars.emplace_back(numeric("i64", MAT_C_INT64, MAT_T_INT64, 2, 3, i64));
    vars.emplace_back(numeric("u64", MAT_C_UINT64, MAT_T_UINT64, 2, 3, u64));
    // In MATLAB's column order: 1, 0 is the first column and 1, 1 the second, so the matrix read
    // back is 1 1 over 0 1. It is stored as uint8, and only MAT_F_LOGICAL tells it from a plain
    // uint8 matrix.
    std::uint8_t flags[4] = {1, 0, 1, 1};
    vars.emplace_back(numeric("logic", MAT_C_UINT8, MAT_T_UINT8, 2, 2, flags, MAT_F_LOGICAL));
    vars.emplace_back(numeric("e05", MAT_C_DOUBLE, MAT_T_DOUBLE, 0, 5, nullptr));
    vars.emplace_back(numeric("e30", MAT_C_DOUBLE, MAT_T_DOUBLE, 3, 0, nullptr));
    vars.emplace_back(numeric("e00", MAT_C_DOUBLE, MAT_T_DOUBLE, 0, 0, nullptr));
    // "Grüße 𝄞" as UTF-16, a surrogate pair at its end
    std::uint16_t text[8] = {'G', 'r', 0xFC, 0xDF, 'e', ' ', 0xD834, 0xDD1E};
    // Eight is the count of UTF-16 units, not of characters: the last two units are one character,
    // so seven characters have to come out.
    vars.emplace_back(numeric("text", MAT_C_CHAR, MAT_T_UINT16, 1, 8, text));
    vars.emplace_back(numeric("notext", MAT_C_CHAR, MAT_T_UINT16, 0, 0, nullptr));
    std::uint16_t rows2[4] = {'a', 'b', 'c', 'd'};
    // Column order again: the first row is "ac", the second "bd". Two rows make it a char matrix
    // and not one text.
    vars.emplace_back(numeric("charmat", MAT_C_CHAR, MAT_T_UINT16, 2, 2, rows2));
    size_t d3[3] = {2, 1, 3};
    vars.emplace_back(Mat_VarCreate("cube", MAT_C_DOUBLE, MAT_T_DOUBLE, 3, d3, d, 0));
    // The real and the imaginary part share one array, which is enough here since the reader and
    // matio's road are only compared with each other.
    mat_complex_split_t z = {d, d};
    vars.emplace_back(numeric("complex", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, 3, &z, MAT_F_COMPLEX));
    // sparse 4 x 3: rows unsorted in column 0, a row twice in column 2
    double sv[5] = {1, 2, 3, 4, 5};
    // Column j owns the entries jc[j] up to jc[j + 1]. Column 0 has entries 0 and 1 (1 in row 3, 2
    // in row 0), column 1 has entry 2 (3 in row 1), column 2 has entries 3 and 4, both in row 2,
    // which a reader has to add up: 4 + 5 = 9.
    mat_uint32_t ir[5] = {3, 0, 1, 2, 2}, jc[4] = {0, 2, 3, 5};
    mat_sparse_t sp{};
    sp.nzmax = 5, sp.ir = ir, sp.nir = 5, sp.jc = jc, sp.njc = 4, sp.ndata = 5, sp.data = sv;
    vars.emplace_back(numeric("sparse", MAT_C_SPARSE, MAT_T_DOUBLE, 4, 3, &sp));
    // A sparse matrix without entries still needs its column starts, one more than its columns:
    // three zeros for two columns.
    mat_uint32_t jc0[3] = {0, 0, 0};
    mat_sparse_t sp0{};
    sp0.nzmax = 0, sp0.jc = jc0, sp0.njc = 3;
    vars.emplace_back(numeric("sparse0", MAT_C_SPARSE, MAT_T_DOUBLE, 5, 2, &sp0));
    mat_complex_split_t sz = {sv, sv};
    mat_sparse_t spz = sp;
    // The copy keeps the row and column arrays of `sp`; only the values change, to a pair of
    // pointers that MAT_F_COMPLEX makes matio read as real and imaginary parts.
    spz.data = &sz;
    vars.emplace_back(numeric("sparsez", MAT_C_SPARSE, MAT_T_DOUBLE, 4, 3, &spz, MAT_F_COMPLEX));
    // a list holding a matrix, a text, an empty and a list
    matvar_t* inner = numeric(nullptr, MAT_C_CELL, MAT_T_CELL, 1, 1, nullptr);
    // Takes the first three units of `text`, "Grü". The parts of lists and records below reuse
    // beginnings of `text` and `d` in the same way.
    Mat_VarSetCell(inner, 0, numeric(nullptr, MAT_C_CHAR, MAT_T_UINT16, 1, 3, text));
    matvar_t* list = numeric("list", MAT_C_CELL, MAT_T_CELL, 1, 4, nullptr);
    Mat_VarSetCell(list, 0, numeric(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, 3, d));
    Mat_VarSetCell(list, 1, numeric(nullptr, MAT_C_CHAR, MAT_T_UINT16, 1, 2, text));
    Mat_VarSetCell(list, 2, numeric(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 0, 0, nullptr));
    Mat_VarSetCell(list, 3, inner);
    // The list now owns its four parts, `inner` among them, so only the list itself goes into
    // `vars`.
    vars.emplace_back(list);
    vars.emplace_back(numeric("nolist", MAT_C_CELL, MAT_T_CELL, 0, 0, nullptr));
    matvar_t* square = numeric("square", MAT_C_CELL, MAT_T_CELL, 2, 2, nullptr);
    for (int k = 0; k < 4; ++k) Mat_VarSetCell(square, k, numeric(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 1, 1, d + k));
    vars.emplace_back(square);
    // No count is passed along with this array, so the null at its end is what ends the list of
    // names.
    const char* fields[] = {"x", "label", "sub", nullptr};
    // Dimensions for a record alone, an array of two records, and an array of none, which has
    // field names and no elements.
    size_t one[2] = {1, 1}, two[2] = {1, 2}, none[2] = {0, 0};
    matvar_t* rec = Mat_VarCreateStruct2("rec", 2, one, fields);
    Mat_VarSetStructFieldByName(rec, "x", 0, numeric(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 1, 3, d));
    Mat_VarSetStructFieldByName(rec, "label", 0, numeric(nullptr, MAT_C_CHAR, MAT_T_UINT16, 1, 4, text));
    const char* subFields[] = {"deep", nullptr};
    matvar_t* sub = Mat_VarCreateStruct2(nullptr, 2, one, subFields);
    Mat_VarSetStructFieldByName(sub, "deep", 0, numeric(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 1, 1, d + 4));
    Mat_VarSetStructFieldByName(rec, "sub", 0, sub);
    vars.emplace_back(rec);
    matvar_t* recs = Mat_VarCreateStruct2("recs", 2, two, fields);
    // The two records differ in size on purpose: x is 1 x 1 and then 1 x 2, label is "G" and then
    // "Gr", so a mix-up of elements shows. Their sub is an empty matrix, where rec has a record.
    for (int e = 0; e < 2; ++e) {
        Mat_VarSetStructFieldByName(recs, "x", e, numeric(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 1, 1 + e, d));
        Mat_VarSetStructFieldByName(recs, "label", e, numeric(nullptr, MAT_C_CHAR, MAT_T_UINT16, 1, 1 + e, text));
        Mat_VarSetStructFieldByName(recs, "sub", e, numeric(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 0, 0, nullptr));
    }
    vars.emplace_back(recs);
    vars.emplace_back(Mat_VarCreateStruct2("norecs", 2, none, fields));
    for (const Var& v : vars) ASSERT_EQ(Mat_VarWrite(mat, v.get(), compression), 0) << v->name;
    // Closing completes the file on disk, which the tests open again by its path.
    Mat_Close(mat);
}

// What matio's road gives, value for value, and the same shape asked of
// `use` for each variable, for every kind matio writes, stored as it is and
// compressed.
TEST(Mat73Test, ReadsEveryKindAsMatioDoes) {
    TempDir dir;
    for (const matio_compression c : {MAT_COMPRESSION_NONE, MAT_COMPRESSION_ZLIB}) {
        SCOPED_TRACE(c == MAT_COMPRESSION_NONE ? "stored" : "compressed");
        const std::string file = dir.file(fmt::format("every-{}.mat", int(c)));
        writeEveryKind(file, c);
        ASSERT_TRUE(mat73::isLevel73(file));
        const MatVars theirs = matiofiles::readOther(file);
        std::vector<std::string> names, shapes;
        // Takes each variable and notes its name and shape in the order asked. The names then
        // steer the second reading by matio's road below, so that the two lists of shapes line up.
        const MatVars ours = read73(file, [&](const std::string& name, const MatShape& s, const MatVars&) {
            names.push_back(name);
            shapes.push_back(name + ": " + s.describe());
            return true;
        });
        ASSERT_EQ(ours.size(), theirs.size());
        // The number of variables writeEveryKind writes. Fixed here so that a variable lost by
        // both roads is noticed; it has to change together with writeEveryKind.
        ASSERT_EQ(ours.size(), 28u);
        for (std::size_t k = 0; k < ours.size(); ++k) {
            EXPECT_EQ(ours.all()[k].first, theirs.all()[k].first);
            EXPECT_TRUE(ours.all()[k].second == theirs.all()[k].second) << ours.all()[k].first;
        }
        std::vector<std::string> theirShapes;
        // Declines each variable, so this reading only gathers the shapes matio's road states; the
        // values were compared above.
        matiofiles::readOther(file, names, [&](const std::string& name, const MatShape& s, const MatVars&) {
            theirShapes.push_back(name + ": " + s.describe());
            return false;
        });
        EXPECT_EQ(shapes, theirShapes);
        // a few values spelled out, so that a fault both roads share shows too
        EXPECT_EQ(ours.get("text").text(), "Grüße 𝄞");
        // The file's integers come back as doubles; this one is -2^63 and loses nothing.
        EXPECT_EQ(ours.get("i64").matrix()(0, 0), -9223372036854775808.0);
        EXPECT_EQ(ours.get("logic").matrix(), (Eigen::MatrixXd(2, 2) << 1, 1, 0, 1).finished());
        const Eigen::MatrixXd s = Eigen::MatrixXd(ours.get("sparse").sparse());
        EXPECT_EQ(s, (Eigen::MatrixXd(4, 3) << 2, 0, 0, 0, 3, 0, 0, 0, 9, 1, 0, 0).finished());
        // An empty matrix keeps its shape: 0 x 5 has to come back with five columns, not as 0 x 0.
        EXPECT_EQ(ours.get("e05").matrix().cols(), 5);
        EXPECT_EQ(ours.get("recs").records().elements.size(), 2u);
        // Kinds that cannot be represented still count as read and hold a description of what they
        // are.
        EXPECT_EQ(ours.get("cube").value().unsupported()->what, "3-dimensional array");
        EXPECT_EQ(ours.get("sparsez").value().unsupported()->what, "complex sparse matrix");
        EXPECT_EQ(ours.get("square").value().unsupported()->what, "cell array that is not a vector");
    }
}

// Named reads: in the order named, an absent name absent, a name asked twice
// read once, a variable the caller declines unread.
TEST(Mat73Test, ReadsTheNamedVariablesInTheOrderNamed) {
    TempDir dir;
    const std::string file = dir.file("every.mat");
    writeEveryKind(file, MAT_COMPRESSION_ZLIB);
    // Holds an absent name, a name asked twice, and "#refs#", the group where a v7.3 file keeps
    // the parts of its cells: it exists in the root group but is no variable, so it has to count
    // as absent.
    const std::vector<std::string> names = {"rec", "absent", "d", "rec", "list", "#refs#"};
    std::vector<std::string> asked;
    // Notes how many variables had been read when each question came. rec is asked at 0 and d at
    // 1; the absent name and the second rec bring no question; list is asked at 2 and declined,
    // which leaves two variables in the result.
    const MatVars vars = mat73::read(file, &names, [&](const std::string& name, const MatShape&, const MatVars& read) {
        asked.push_back(fmt::format("{} after {}", name, read.size()));
        return name != "list";
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"rec after 0", "d after 1", "list after 2"}));
    ASSERT_EQ(vars.size(), 2u);
    EXPECT_EQ(vars.all()[0].first, "rec");
    EXPECT_EQ(vars.all()[1].first, "d");
    EXPECT_TRUE(vars.all()[0].second == matiofiles::readOther(file).get("rec").value());
}

// Files written by h5py in MATLAB's layout (tests/fixtures/hdf5-mat/make.py).
TEST(Mat73Test, ReadsFilesInMatlabsLayout) {
    for (const char* name : {"matlab-layout.mat", "matlab-layout-deflate.mat"}) {
        SCOPED_TRACE(name);
        const std::string file = kFixtures + name;
        ASSERT_TRUE(mat73::isLevel73(file));
        const MatVars v = read73(file);
        std::vector<std::string> order;
        for (const auto& [n, value] : v.all()) order.push_back(n);
        // The order of the names' bytes, capitals before small letters, so S, Sempty and Sflags
        // come before alpha.
        EXPECT_EQ(order, (std::vector<std::string>{"S", "Sempty", "Sflags", "alpha", "big", "c", "cube", "e", "ecell",
                                                   "etext", "flags", "name", "s", "sa", "single", "u64", "zeta"}));
        EXPECT_EQ(v.get("zeta").matrix(), (Eigen::MatrixXd(2, 3) << 1.5, -2, 3, 4, 5, 6.25).finished());
        Eigen::MatrixXd alpha(3, 4);
        // Row r, column c holds 4r + c, from 0 to 11. The matrix is not square and its values run
        // along the rows, so rows and columns mixed up would show.
        for (int k = 0; k < 12; ++k) alpha(k / 4, k % 4) = k;
        EXPECT_EQ(v.get("alpha").matrix(), alpha);
        EXPECT_EQ(v.get("big").matrix(40, 60)(39, 59), (40 * 60 - 1) / 7.0);
        EXPECT_EQ(v.get("flags").numbers(), (std::vector<double>{1, 0, 1, 1}));
        // The first number is 2^53 + 2, above the range where a double holds every integer, yet
        // even and so exact.
        EXPECT_EQ(v.get("u64").numbers(), (std::vector<double>{9007199254740994.0, 7}));
        // The nearest float to 0.1 widened to double, which differs from the double 0.1; the
        // expected value has to take the same way through float.
        EXPECT_EQ(v.get("single").numbers(), (std::vector<double>{double(0.1f), 2.5}));
        EXPECT_EQ(v.get("name").text(), "Grüße");
        EXPECT_EQ(v.get("e").matrix(0, 3).size(), 0);
        EXPECT_EQ(v.get("etext").text(), "");
        EXPECT_TRUE(v.get("ecell").list().empty());
        EXPECT_EQ(v.get("cube").value().unsupported()->what, "3-dimensional array");
        const MatRef c = v.get("c");
        ASSERT_EQ(c.list().size(), 4u);
        EXPECT_EQ(c.item(0).numbers(), (std::vector<double>{1, 2}));
        EXPECT_EQ(c.item(1).text(), "ab");
        EXPECT_TRUE(c.item(2).value() == MatValue());  // MATLAB's canonical empty
        EXPECT_EQ(c.item(3).item(0).text(), "inner");
        const MatRef s = v.get("s");
        EXPECT_EQ(s.record().names(), (std::vector<std::string>{"x", "label", "items", "sub"}));
        EXPECT_EQ(s.field("x").numbers(), (std::vector<double>{1, 2, 3}));
        EXPECT_EQ(s.field("label").text(), "first");
        EXPECT_EQ(s.field("items").item(0).text(), "a");
        EXPECT_EQ(s.field("items").item(1).scalar(), 7);
        EXPECT_EQ(s.field("sub").field("deep").scalar(), 42);
        const MatStructArray& sa = v.get("sa").records();
        ASSERT_EQ(sa.elements.size(), 2u);
        EXPECT_TRUE(*sa.elements[1].find("v") == MatValue(Eigen::MatrixXd((Eigen::MatrixXd(1, 2) << 2, 3).finished())));
        EXPECT_EQ(*sa.elements[0].find("t")->text(), "one");
        EXPECT_TRUE(*sa.elements[1].find("t") == MatValue());
        EXPECT_EQ(Eigen::MatrixXd(v.get("S").sparse()),
                  (Eigen::MatrixXd(4, 3) << 1, 0, 0, 0, 0, 0, 0, 0, 5.5, -2, 0, 0).finished());
        // A sparse matrix without entries keeps its rows, which its entries could not tell.
        EXPECT_EQ(v.get("Sempty").sparse().rows(), 5);
        EXPECT_EQ(v.get("Sempty").sparse().nonZeros(), 0);
        EXPECT_EQ(Eigen::MatrixXd(v.get("Sflags").sparse()), (Eigen::MatrixXd(2, 2) << 0, 0, 0, 1).finished());
        // as matio's road reads them, but for a logical sparse matrix, which
        // it cannot read (it refuses the file for it)
        EXPECT_THROW(matiofiles::readOther(file), IncompleteMatFile);
        std::vector<std::string> names;
        for (const auto& [name, value] : v.all())
            if (name != "Sflags") names.push_back(name);
        // Naming every variable but Sflags lets matio's road read the rest of the file it refuses
        // as a whole.
        const MatVars theirs = matiofiles::readOther(file, names, {});
        ASSERT_EQ(theirs.size(), names.size());
        // Finds a variable by its exact name, null when there is none, so that one expression
        // compares the results of both roads.
        const auto value = [](const MatVars& vars, const std::string& name) -> const MatValue* {
            for (const auto& [n, x] : vars.all())
                if (n == name) return &x;
            return nullptr;
        };
        for (const std::string& name : names) EXPECT_TRUE(*value(v, name) == *value(theirs, name)) << name;
    }
    // the root group's order as HDF5 keeps it (its links' creation order here)
    const MatVars tracked = read73(kFixtures + "creation-order.mat");
    ASSERT_EQ(tracked.size(), 3u);
    // One string shows the order at a glance: sorted by name it would be "abc".
    EXPECT_EQ(tracked.all()[0].first + tracked.all()[1].first + tracked.all()[2].first, "bca");
    EXPECT_EQ(tracked.get("a").scalar(), 1);
}

// Kinds this layer does not represent read as such, and the variables after
// them still read (matio's road ended the file at a function handle).
TEST(Mat73Test, ReadsKindsItCannotRepresentAsUnsupported) {
    struct Case {
        const char* file;
        const char* name;
        MatValue value;
    };
    const Case cases[] = {
        {"odd-object.mat", "obj", MatValue(MatUnsupported{"object"})},
        {"odd-function.mat", "fh", MatValue(MatUnsupported{"function handle"})},
        {"odd-oned.mat", "oned", MatValue(MatUnsupported{"1-dimensional array"})},
        {"odd-charmatrix.mat", "tm", MatValue(MatUnsupported{"char matrix of 2 rows"})},
        // no MATLAB class: [] as matio's road reads it
        {"odd-noclass.mat", "noclass", MatValue()},
        // its class named in a string padded with nulls, not ended by one
        {"odd-nullpad.mat", "np", MatValue(Eigen::MatrixXd((Eigen::MatrixXd(2, 1) << 1, 2).finished()))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const MatVars v = read73(kFixtures + c.file);
        // The odd variable and z_after. The odd one has to stay in the result, marked or empty,
        // and not be dropped; z_after shows that the reading went on past it.
        ASSERT_EQ(v.size(), 2u);
        EXPECT_TRUE(v.get(c.name).value() == c.value);
        EXPECT_EQ(v.get("z_after").numbers(), (std::vector<double>{1, 2}));
    }
}

TEST(Mat73Test, TellsTheVersionFromTheHeader) {
    TempDir dir;
    // A MAT header is 128 bytes: 116 of text, 8 for an offset, 2 for the version and 2 for the
    // byte order. The text is 19 characters, so 97 spaces fill it up, and the string ends at byte
    // 124, where each case adds its own version and order.
    const std::string header = std::string("MATLAB 7.3 MAT-file").append(116 - 19, ' ') + std::string(8, '\0');
    struct Case {
        std::string bytes;
        bool level73;
    };
    // The version is a 16-bit number in the order the last two letters tell: 00 02 with IM and 02
    // 00 with MI both give 0x0200, while 02 00 with IM gives 0x0002 and is no v7.3 file. The
    // strings are built with an explicit length because a literal that begins with a null byte
    // would otherwise count as empty.
    const Case cases[] = {
        {header + std::string("\x00\x02IM", 4) + std::string(400, '\0'), true},
        {header + std::string("\x02\x00MI", 4), true},
        {header + std::string("\x00\x01IM", 4), false},  // level 5
        {header + std::string("\x02\x00IM", 4), false},
        {header + std::string("\x00\x02", 2), false},  // cut inside the header
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(mat73::isLevel73(dir.write("h.mat", c.bytes)), c.level73) << c.bytes.size();
    // A file that does not exist answers false and does not throw.
    EXPECT_FALSE(mat73::isLevel73(dir.file("absent.mat")));
}

// ---- files written here on the HDF5 library, in MATLAB's layout, damaged
// where a test needs it

struct H5 {
    // An HDF5 handle together with the function that closes its kind, as each kind has its own.
    // Each H5 is made in place and is the one owner of its handle; a copy would close the same id
    // again.
    hid_t id;
    herr_t (*close)(hid_t);
    // Locals are destroyed in reverse order of declaration, so an attribute closes before the
    // space and type it was made from. A negative id is HDF5's sign of failure and is not closed.
    ~H5() {
        if (id >= 0) close(id);
    }
    // Lets an H5 stand wherever HDF5 expects a plain id; ownership stays here.
    operator hid_t() const { return id; }
};

void stringAttribute(hid_t obj, const char* name, const std::string& value) {
    H5 type{H5Tcopy(H5T_C_S1), H5Tclose};
    // The type is exactly as long as the text, with no room for a null at its end, so a reader has
    // to go by the size. HDF5 accepts no size of 0, so `value` must not be empty.
    H5Tset_size(type, value.size());
    H5 space{H5Screate(H5S_SCALAR), H5Sclose};
    H5 a{H5Acreate2(obj, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose};
    H5Awrite(a, type, value.data());
}

void numberAttribute(hid_t obj, const char* name, std::uint64_t value) {
    // One number, stored as 64-bit little-endian whatever the machine, since HDF5 converts from
    // the native type when writing. Used for a sparse matrix's row count and for the mark of an
    // empty array.
    H5 space{H5Screate(H5S_SCALAR), H5Sclose};
    H5 a{H5Acreate2(obj, name, H5T_STD_U64LE, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose};
    H5Awrite(a, H5T_NATIVE_UINT64, &value);
}

// MATLAB_fields: a struct's field names, each a variable-length list of characters.
void fieldsAttribute(hid_t obj, const std::vector<std::string>& names) {
    H5 letter{H5Tcopy(H5T_C_S1), H5Tclose};
    // A string type of length 1: each name is a list of such single characters, and its length is
    // the list's.
    H5Tset_size(letter, 1);
    H5 type{H5Tvlen_create(letter), H5Tclose};
    std::vector<hvl_t> lists;
    // The lists point into `names` and copy nothing, so `names` has to stay unchanged until the
    // attribute is written. The const_cast is there because hvl_t holds a plain void*; writing
    // only reads through it.
    for (const std::string& n : names) lists.push_back({n.size(), const_cast<char*>(n.data())});
    const hsize_t count[1] = {names.size()};
    H5 space{H5Screate_simple(1, count, nullptr), H5Sclose};
    H5 a{H5Acreate2(obj, "MATLAB_fields", type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose};
    EXPECT_GE(H5Awrite(a, type, lists.data()), 0);
}

// A v7.3 file: the 512-byte user block holding the MAT header. `large`: in
// HDF5's later format, whose attributes may take more than 64 kB.
class Writer {
public:
    explicit Writer(std::string path, bool large = false) : path_(std::move(path)) {
        H5 fcpl{H5Pcreate(H5P_FILE_CREATE), H5Pclose};
        // The user block can be set only when a file is created. HDF5 leaves these first 512 bytes
        // alone and begins its own content behind them, which is where close() finds room for the
        // header.
        H5Pset_userblock(fcpl, 512);
        H5 fapl{H5Pcreate(H5P_FILE_ACCESS), H5Pclose};
        if (large) H5Pset_libver_bounds(fapl, H5F_LIBVER_V18, H5F_LIBVER_LATEST);
        file_ = H5Fcreate(path_.c_str(), H5F_ACC_TRUNC, fcpl, fapl);
        EXPECT_GE(file_, 0);
    }
    ~Writer() { close(); }
    void close() {
        // Makes close() harmless to repeat: the destructor calls it again after an explicit call,
        // and a file that could not be created has nothing to close.
        if (file_ < 0) return;
        // Has to come before the header is written, as HDF5 writes out what it still holds here.
        // While handles to objects in the file are open HDF5 puts the real closing off, so the
        // builders close theirs first.
        H5Fclose(file_);
        file_ = -1;
        // Opened for reading and writing, because output alone would empty the file. The 128 bytes
        // of the header go to the start of the user block.
        std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
        const std::string header =
            std::string("MATLAB 7.3 MAT-file").append(116 - 19, ' ') + std::string(8, '\0') + std::string("\x00\x02IM", 4);
        f.write(header.data(), std::streamsize(header.size()));
    }
    hid_t file() const { return file_; }

    // A dataset of MATLAB's rows x cols as HDF5 lays it out (cols x rows);
    // its data written when given.
    hid_t dataset(hid_t where, const std::string& name, hid_t type, std::uint64_t rows, std::uint64_t cols,
                  const void* data, const char* klass, hid_t dcpl = H5P_DEFAULT) {
        // HDF5 runs through the last dimension fastest, MATLAB through the rows. With the
        // dimensions swapped both orders agree, so `data` is in MATLAB's column order and is
        // written as it is: a 2 x 4 matrix becomes 4 x 2 here.
        const hsize_t dims[2] = {cols, rows};
        H5 space{H5Screate_simple(2, dims, nullptr), H5Sclose};
        const hid_t d = H5Dcreate2(where, name.c_str(), type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        EXPECT_GE(d, 0) << name;
        // `type` describes the memory as well as the file, so nothing is converted and `data` has
        // to be laid out as `type` says. Without data the dataset states its size and holds
        // nothing, which several damaged files rely on.
        if (data) H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
        // The arrays of references that make up the fields of a record array carry no class of
        // their own, so null leaves the attribute out.
        if (klass) stringAttribute(d, "MATLAB_class", klass);
        // The handle is the caller's to close.
        return d;
    }
    void matrix(hid_t where, const std::string& name, const std::vector<double>& row, const char* klass = "double") {
        H5Dclose(dataset(where, name, H5T_NATIVE_DOUBLE, 1, row.size(), row.data(), klass));
    }
    hobj_ref_t reference(const std::string& path) const {
        hobj_ref_t r{};
        // HDF5 makes a reference only to an object that exists, so the target has to be written
        // before whatever refers to it. An object reference needs no space, hence the -1.
        EXPECT_GE(H5Rcreate(&r, file_, path.c_str(), H5R_OBJECT, -1), 0) << path;
        return r;
    }
    void cell(hid_t where, const std::string& name, const std::vector<hobj_ref_t>& refs) {
        H5Dclose(dataset(where, name, H5T_STD_REF_OBJ, 1, refs.size(), refs.data(), "cell"));
    }
    hid_t group(hid_t where, const std::string& name) {
        return H5Gcreate2(where, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    }
    void sparse(const std::string& name, std::uint64_t rows, const std::vector<std::uint64_t>& jc,
                const std::vector<std::uint64_t>& ir, const std::vector<double>& data) {
        // The columns are stored nowhere: they follow from `jc`, which has one start more than
        // there are columns, so {0, 1, 2} means two. The arrays are written as given, without a
        // check of one against the other, and the damaged cases use that to state what does not
        // fit.
        H5 g{group(file_, name), H5Gclose};
        stringAttribute(g, "MATLAB_class", "double");
        numberAttribute(g, "MATLAB_sparse", rows);
        const auto put = [&](const char* what, hid_t type, std::size_t n, const void* v) {
            const hsize_t dims[1] = {n};
            H5 space{H5Screate_simple(1, dims, nullptr), H5Sclose};
            H5 d{H5Dcreate2(g, what, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose};
            H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, v);
        };
        put("jc", H5T_NATIVE_UINT64, jc.size(), jc.data());
        put("ir", H5T_NATIVE_UINT64, ir.size(), ir.data());
        put("data", H5T_NATIVE_DOUBLE, data.size(), data.data());
    }

    // The record `name`: a group of MATLAB's class struct whose members, a
    // 1 x 1 double each, hold 1, 2, ... in the order given; MATLAB_fields
    // lists `listed`.
    void record(const std::string& name, const std::vector<std::string>& members, const std::vector<std::string>& listed) {
        H5 g{group(file_, name), H5Gclose};
        stringAttribute(g, "MATLAB_class", "struct");
        for (std::size_t k = 0; k < members.size(); ++k) matrix(g, members[k], {double(k + 1)});
        // Independent of the members written above: a name may be listed twice here though the
        // group holds one member of that name.
        fieldsAttribute(g, listed);
    }

private:
    std::string path_;
    // Negative when no file is open: before the constructor opens it, after close(), or when
    // creating it failed.
    hid_t file_ = -1;
};

// A file damaged in its structure, cut short, or whose parts state more than
// they hold, is refused naming the file and saying what is wrong, before
// anything is allocated for what it states.
TEST(Mat73Test, RefusesDamagedFiles) {
    // Keeps HDF5 from printing its error stack for calls that fail, since failures are what these
    // files are meant to cause; the test looks at the exception only.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    TempDir dir;
    struct Case {
        const char* what;
        std::function<void(Writer&)> make;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"contiguous, never written",
         [](Writer& w) {
             H5 dcpl{H5Pcreate(H5P_DATASET_CREATE), H5Pclose};
             // Late allocation keeps the file small: the dataset states 100000 x 100000 doubles,
             // 80 GB, and no space is set aside until something is written.
             H5Pset_alloc_time(dcpl, H5D_ALLOC_TIME_LATE);
             H5Dclose(w.dataset(w.file(), "x", H5T_NATIVE_DOUBLE, 100000, 100000, nullptr, "double", dcpl));
         },
         "its variable x is damaged: it states 10000000000 values, its bytes hold at most 0"},
        {"chunked and compressed, never written",
         [](Writer& w) {
             H5 dcpl{H5Pcreate(H5P_DATASET_CREATE), H5Pclose};
             // One chunk is 100 x 100 = 10000 values, the number the refusal names as the most the
             // bytes can hold.
             const hsize_t chunk[2] = {100, 100};
             H5Pset_chunk(dcpl, 2, chunk);
             H5Pset_deflate(dcpl, 6);
             H5Dclose(w.dataset(w.file(), "x", H5T_NATIVE_DOUBLE, 100000, 100000, nullptr, "double", dcpl));
         },
         "its variable x is damaged: it states 10000000000 values, its bytes hold at most 10000"},
        {"chunks far larger than the data",
         [](Writer& w) {
             H5 dcpl{H5Pcreate(H5P_DATASET_CREATE), H5Pclose};
             // A chunk of 2^28 doubles is 2147483648 bytes, for an array of two doubles, 16 bytes.
             // The dimensions are unlimited because HDF5 does not accept a chunk larger than a
             // dimension of fixed size.
             const hsize_t chunk[2] = {1, 1u << 28}, dims[2] = {1, 2}, most[2] = {H5S_UNLIMITED, H5S_UNLIMITED};
             H5Pset_chunk(dcpl, 2, chunk);
             H5 space{H5Screate_simple(2, dims, most), H5Sclose};
             H5 d{H5Dcreate2(w.file(), "x", H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT), H5Dclose};
             stringAttribute(d, "MATLAB_class", "double");
         },
         "its variable x is damaged: its chunks of 2147483648 bytes are far larger than its 16 bytes"},
        {"a reference to nothing in #refs#",
         [](Writer& w) {
             H5 refs{w.group(w.file(), "#refs#"), H5Gclose};
             // y exists, but in the root group and not in #refs#, so the reference in c is refused
             // all the same.
             w.matrix(w.file(), "y", {1});
             w.cell(w.file(), "c", {w.reference("/y")});
         },
         "its variable c is damaged: a reference names nothing in the file"},
        {"a reference to an address",
         [](Writer& w) {
             H5 refs{w.group(w.file(), "#refs#"), H5Gclose};
             w.cell(w.file(), "c", {hobj_ref_t(1234567)});
         },
         "its variable c is damaged: a reference names nothing in the file"},
        {"a cell that holds itself",
         [](Writer& w) {
             H5 refs{w.group(w.file(), "#refs#"), H5Gclose};
             // A reference to `a` cannot be made before `a` exists, so it is created with a null
             // reference, which is overwritten below with one to itself.
             w.cell(refs, "a", {hobj_ref_t(0)});
             const hobj_ref_t self = w.reference("/#refs#/a");
             H5 a{H5Dopen2(refs, "a", H5P_DEFAULT), H5Dclose};
             H5Dwrite(a, H5T_STD_REF_OBJ, H5S_ALL, H5S_ALL, H5P_DEFAULT, &self);
             w.cell(w.file(), "c", {self});
         },
         "its variable c is damaged: it refers to one of its parts twice"},
        {"cells nested 70 deep",
         [](Writer& w) {
             H5 refs{w.group(w.file(), "#refs#"), H5Gclose};
             w.matrix(refs, "n70", {1});
             // Built from the deepest part outwards, since each reference needs its target: n69
             // refers to n70, then n68 to n69, up to n1, which c refers to. That is beyond the 64
             // levels the reader follows.
             for (int k = 69; k >= 1; --k) w.cell(refs, fmt::format("n{}", k), {w.reference(fmt::format("/#refs#/n{}", k + 1))});
             w.cell(w.file(), "c", {w.reference("/#refs#/n1")});
         },
         "its variable c is damaged: its parts are nested deeper than 64"},
        {"records whose fields hold different counts",
         [](Writer& w) {
             H5 refs{w.group(w.file(), "#refs#"), H5Gclose};
             w.matrix(refs, "a", {1});
             H5 g{w.group(w.file(), "r"), H5Gclose};
             stringAttribute(g, "MATLAB_class", "struct");
             const hobj_ref_t a = w.reference("/#refs#/a");
             // Field f states two records and field g three. Each reference leads to the same
             // existing matrix, so the counts are what does not fit.
             const hobj_ref_t two[2] = {a, a}, three[3] = {a, a, a};
             H5Dclose(w.dataset(g, "f", H5T_STD_REF_OBJ, 1, 2, two, nullptr));
             H5Dclose(w.dataset(g, "g", H5T_STD_REF_OBJ, 1, 3, three, nullptr));
         },
         "its variable r is damaged: its field g holds 3 references for 2 records"},
        {"sparse, its last column start beyond its entries",
         [](Writer& w) { w.sparse("S", 3, {0, 1, 5}, {0, 1}, {1, 2}); },
         "its variable S is damaged: malformed sparse matrix: it states 5 entries and holds 2"},
        {"sparse, its column starts decreasing",
         [](Writer& w) { w.sparse("S", 3, {0, 2, 1, 2}, {0, 1}, {1, 2}); },
         "its variable S is damaged: malformed sparse matrix: its column starts decrease"},
        {"sparse, a row beyond its rows",
         [](Writer& w) { w.sparse("S", 3, {0, 1, 2}, {0, 3}, {1, 2}); },
         "its variable S is damaged: malformed sparse matrix: a row beyond its rows"},
        {"sparse, rows for fewer entries",
         [](Writer& w) { w.sparse("S", 3, {0, 1, 2}, {0}, {1, 2}); },
         "its variable S is damaged: malformed sparse matrix: ir holds 1 values, not 2"},
        {"marked empty, stating values",
         [](Writer& w) {
             // An array marked empty holds its dimensions as its data. These say 3 x 4, twelve
             // values, which contradicts the mark.
             const std::uint64_t dims[2] = {3, 4};
             const hsize_t n[1] = {2};
             H5 space{H5Screate_simple(1, n, nullptr), H5Sclose};
             H5 d{H5Dcreate2(w.file(), "e", H5T_STD_U64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose};
             H5Dwrite(d, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, dims);
             stringAttribute(d, "MATLAB_class", "double");
             numberAttribute(d, "MATLAB_empty", 1);
         },
         "its variable e is damaged: it is marked empty and states values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.file("damaged.mat");
        {
            // The inner block ends the Writer before the file is read, so the HDF5 content is
            // complete and the header is in place.
            Writer w(file);
            c.make(w);
        }
        // nothing the file states is asked of the memory before it is refused
        MemoryCap cap(256e6);
        // The whole sentence is compared, so file, variable and reason all have to be right.
        EXPECT_EQ(refusal([&] { read73(file); }), file + ": " + c.says);
    }
}

// ---- a variable's storage: its chunks and its number type

// A MATLAB rows x cols variable `name` of class `klass` in chunks of
// chunkRows x chunkCols, deflated when asked, its values 1, 2, 3, ... in
// MATLAB's order; stored as `type` holding the bytes of `memType`.
void chunked(Writer& w, const std::string& name, const char* klass, std::uint64_t rows, std::uint64_t cols,
             hsize_t chunkRows, hsize_t chunkCols, bool deflate, hid_t type = H5T_IEEE_F64LE,
             hid_t memType = H5T_NATIVE_DOUBLE) {
    H5 dcpl{H5Pcreate(H5P_DATASET_CREATE), H5Pclose};
    // Swapped like the dimensions in Writer::dataset, so that chunkRows counts MATLAB's rows.
    const hsize_t chunk[2] = {chunkCols, chunkRows};
    H5Pset_chunk(dcpl, 2, chunk);
    if (deflate) H5Pset_deflate(dcpl, 6);
    std::vector<double> values(rows * cols);
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = double(k + 1);
    H5 d{w.dataset(w.file(), name, type, rows, cols, nullptr, klass, dcpl), H5Dclose};
    std::vector<unsigned char> raw(values.size() * H5Tget_size(memType));
    for (std::size_t k = 0; k < values.size(); ++k) {
        // Compares handles, so only the native double itself takes this branch; a copied type goes
        // to the next one. There the value is put into the lowest byte and the others stay 0,
        // which spells small integers in little-endian order, below 256. For other types the bytes
        // are mere filling, enough where the file is refused for its type.
        if (memType == H5T_NATIVE_DOUBLE) std::memcpy(raw.data() + 8 * k, &values[k], 8);
        else raw[k * H5Tget_size(memType)] = static_cast<unsigned char>(values[k]);
    }
    H5Dwrite(d, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.data());
}

// The keys of the chunks in the leaves of a file's v1 B-trees of chunks, for
// arrays of `rank` dimensions: where each key begins (its stored size, its
// filter mask, then an offset for each dimension and one for the values).
std::vector<std::size_t> chunkKeys(const std::string& bytes, std::size_t rank) {
    std::vector<std::size_t> keys;
    // For two dimensions a key is 4 bytes of size, 4 of mask and three offsets of 8 bytes, 32 in
    // all.
    const std::size_t keyBytes = 8 + 8 * (rank + 1);
    // Finds the nodes by their signature in the raw bytes, without following addresses from the
    // superblock.
    for (std::size_t at = bytes.find("TREE"); at != std::string::npos; at = bytes.find("TREE", at + 4)) {
        // The byte after the signature is the node's type, 1 for chunks where groups have 0, and
        // the next is its level, 0 for a leaf.
        if (bytes[at + 4] != 1 || bytes[at + 5] != 0) continue;  // a leaf of chunks
        // The number of entries in use, 16 bits with the low byte first; a node may have room for
        // more than it uses.
        const std::size_t used = std::uint8_t(bytes[at + 6]) | std::uint8_t(bytes[at + 7]) << 8;
        // The node's head is 24 bytes: signature 4, type 1, level 1, entries 2, and two sibling
        // addresses of 8. Each key is followed by the 8-byte address of its chunk, so with 32-byte
        // keys they begin at 24, 64, 104 and 144.
        for (std::size_t k = 0; k < used; ++k) keys.push_back(at + 24 + k * (keyBytes + 8));
    }
    return keys;
}

// A variable whose chunks do not tile it, one of whose chunks skipped a
// filter it cannot be read without, or whose number type is not the one its
// class is stored as, is refused naming it: read, its missing chunks would be
// zeros (the fill value), such a chunk's stored bytes its values, and its
// values those the type states.
TEST(Mat73Test, RefusesAnArrayWhoseStorageDoesNotHoldTogether) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    TempDir dir;
    // 8 x 8 in chunks of 4 x 4 gives four chunks, at the offsets (0,0), (0,4), (4,0) and (4,4),
    // which is the layout the damage to a key counts on.
    const auto s8x8 = [](Writer& w) { chunked(w, "S", "double", 8, 8, 4, 4, true); };
    // S, 2x4 in chunks of 2x2, deflated by a filter not marked optional
    // (behind the optional shuffle when asked): its second chunk stored as
    // it is, saying it skipped the filters of `mask`
    const auto skipping = [](bool shuffle, std::uint32_t mask) {
        // Captures by value, as the lambda returned is called after `skipping` has ended.
        return [=](Writer& w) {
            H5 dcpl{H5Pcreate(H5P_DATASET_CREATE), H5Pclose};
            const hsize_t chunk[2] = {2, 2};
            H5Pset_chunk(dcpl, 2, chunk);
            if (shuffle) H5Pset_shuffle(dcpl);
            const unsigned level = 6;
            // The flag is the point of the case: H5Pset_deflate would add the filter as optional,
            // and a chunk may skip an optional filter. So deflate is added by hand as mandatory.
            H5Pset_filter(dcpl, H5Z_FILTER_DEFLATE, H5Z_FLAG_MANDATORY, 1, &level);
            const std::vector<double> v = {1, 2, 3, 4, 5, 6, 7, 8};
            H5 d{w.dataset(w.file(), "S", H5T_IEEE_F64LE, 2, 4, v.data(), "double", dcpl), H5Dclose};
            // In HDF5's order, columns first: column 3, row 1 of MATLAB's matrix, as the refusal
            // says.
            const hsize_t offset[2] = {2, 0};
            const double raw[4] = {3, 4, 7, 8};
            // Stores the bytes past the filters. Bit n of the mask says that filter n was skipped:
            // deflate is filter 0 when alone, mask 0x1, and filter 1 behind the shuffle, mask 0x2.
            ASSERT_GE(H5Dwrite_chunk(d, H5P_DEFAULT, mask, offset, sizeof raw, raw), 0);
        };
    };
    const auto ofType = [](const char* klass, hid_t base, std::function<void(hid_t)> change = {}) {
        return [=](Writer& w) {
            // HDF5's predefined types cannot be changed, so `change` works on a copy.
            H5 type{H5Tcopy(base), H5Tclose};
            if (change) change(type);
            // The same type for file and memory, so HDF5 converts nothing and the file states
            // exactly this type. 1 x 3 in a single chunk leaves the chunks nothing to be refused
            // for.
            chunked(w, "x", klass, 1, 3, 1, 3, false, type, type);
        };
    };
    // bytes: the file; key: where the last chunk's key begins
    using Damage = std::function<void(std::string& bytes, std::size_t key)>;
    struct Case {
        const char* what;
        std::function<void(Writer&)> make;
        Damage damage;
        std::string says;  // what the refusal begins with
    };
    const std::vector<Case> cases = {
        {"deflated chunks, one moved outside the array by a byte of its key", s8x8,
         [](std::string& b, std::size_t key) { b[key + 8 + 3] = 1; },
         "its variable S is damaged: its chunks do not tile it: none holds its values from row 5, column 5"},
        {"deflated chunks, one moved onto another's place", s8x8,
         [](std::string& b, std::size_t key) { b[key + 8] = 0; },
         "its variable S is damaged: its chunks do not tile it: none holds its values from "},
        {"deflated chunks, one marked as stored unfiltered", s8x8,
         [](std::string& b, std::size_t key) { b[key + 4] = 1; },
         "its variable S is damaged: its chunk from row 5, column 5 is stored unfiltered in "},
        {"deflated chunks, one written of four",
         [](Writer& w) {
             H5 dcpl{H5Pcreate(H5P_DATASET_CREATE), H5Pclose};
             const hsize_t chunk[2] = {4, 4}, start[2] = {0, 0}, count[2] = {4, 4};
             H5Pset_chunk(dcpl, 2, chunk);
             H5Pset_deflate(dcpl, 6);
             H5 d{w.dataset(w.file(), "S", H5T_IEEE_F64LE, 8, 8, nullptr, "double", dcpl), H5Dclose};
             H5 file{H5Dget_space(d), H5Sclose};
             // Writes only the first 4 x 4 of the 8 x 8 values. Chunks get their space as they are
             // written, so one of the four is in the file.
             H5Sselect_hyperslab(file, H5S_SELECT_SET, start, nullptr, count, nullptr);
             H5 mem{H5Screate_simple(2, count, nullptr), H5Sclose};
             const std::vector<double> ones(16, 1.0);
             H5Dwrite(d, H5T_NATIVE_DOUBLE, mem, file, H5P_DEFAULT, ones.data());
         },
         {}, "its variable S is damaged: its chunks do not tile it: 4 cover it, 1 is stored"},
        {"a chunk that skipped the deflate filter, not optional", skipping(false, 0x1), {},
         "its variable S is damaged: its chunk from row 1, column 3 skips a filter it cannot be read without"},
        {"a chunk that skipped the deflate filter, not optional, behind the optional shuffle",
         skipping(true, 0x2), {},
         "its variable S is damaged: its chunk from row 1, column 3 skips a filter it cannot be read without"},
        {"double stored as floats of another exponent bias",
         ofType("double", H5T_IEEE_F64LE, [](hid_t t) { H5Tset_ebias(t, 1022); }), {},
         "its variable x is damaged: its class is double, its values are not stored as 64-bit IEEE floats"},
        {"single stored as 64-bit floats", ofType("single", H5T_IEEE_F64LE), {},
         "its variable x is damaged: its class is single, its values are not stored as 32-bit IEEE floats"},
        {"double stored as integers", ofType("double", H5T_STD_I64LE), {},
         "its variable x is damaged: its class is double, its values are not stored as 64-bit IEEE floats"},
        {"int16 stored as 32-bit integers", ofType("int16", H5T_STD_I32LE), {},
         "its variable x is damaged: its class is int16, its values are not stored as 16-bit signed integers"},
        {"uint8 of 7 bits", ofType("uint8", H5T_STD_U8LE, [](hid_t t) { H5Tset_precision(t, 7); }), {},
         "its variable x is damaged: its class is uint8, its values are not stored as 8-bit unsigned integers"},
        {"char stored as bytes", ofType("char", H5T_STD_U8LE), {},
         "its variable x is damaged: its class is char, its values are not stored as 16-bit unsigned integers"},
        {"logical stored as 16-bit integers", ofType("logical", H5T_STD_U16LE), {},
         "its variable x is damaged: its class is logical, its values are not stored as 8-bit unsigned integers"},
        {"sparse, its values of another exponent bias",
         [](Writer& w) {
             w.sparse("S", 3, {0, 1, 2}, {0, 1}, {1, 2});
             // the values' type replaced by one that states another bias
             H5Ldelete(w.file(), "/S/data", H5P_DEFAULT);
             H5 type{H5Tcopy(H5T_IEEE_F64LE), H5Tclose};
             // A 64-bit IEEE float has the bias 1023. With 1022 the same bytes state numbers twice
             // as large, so reading them as ordinary doubles would give wrong values without any
             // error.
             H5Tset_ebias(type, 1022);
             const hsize_t n[1] = {2};
             H5 space{H5Screate_simple(1, n, nullptr), H5Sclose};
             H5 d{H5Dcreate2(w.file(), "/S/data", type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose};
             const double v[2] = {1, 2};
             H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, v);
         },
         {}, "its variable S is damaged: its class is double, its values are not stored as 64-bit IEEE floats"},
        {"sparse, its rows stored as floats",
         [](Writer& w) {
             w.sparse("S", 3, {0, 1, 2}, {0, 1}, {1, 2});
             H5Ldelete(w.file(), "/S/ir", H5P_DEFAULT);
             const hsize_t n[1] = {2};
             H5 space{H5Screate_simple(1, n, nullptr), H5Sclose};
             H5 d{H5Dcreate2(w.file(), "/S/ir", H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                  H5Dclose};
             // The rows are the right ones, 0 and 1, and only their type is changed, so the
             // refusal can come from nothing else.
             const double v[2] = {0, 1};
             H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v);
         },
         {}, "its variable S is damaged: its part ir is not stored as integers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.file("damaged.mat");
        {
            Writer w(file);
            c.make(w);
        }
        // Empty for the cases whose Writer already makes the fault; the others alter the finished
        // file byte by byte.
        if (c.damage) {
            std::string bytes = testing::slurp(file);
            const std::vector<std::size_t> keys = chunkKeys(bytes, 2);
            // All four chunks of the 8 x 8 array have to be found; otherwise the last key is not
            // the chunk the cases describe.
            ASSERT_EQ(keys.size(), 4u);
            // Keys are sorted by offset, so the last belongs to the chunk at (4,4): row 5, column
            // 5. Byte 4 of a key begins its mask, byte 8 its first offset, low byte first. A 1 at
            // 8 + 3 adds 2^24 to that offset, far outside the array; a 0 at 8 turns (4,4) into
            // (0,4), the place of another chunk.
            c.damage(bytes, keys.back());
            TempDir::writeTo(file, bytes);
        }
        const std::string says = refusal([&] { read73(file); });
        // Only the beginning is compared, as some of the expected sentences stop before the
        // details that follow.
        EXPECT_TRUE(testing::startsWith(says, file + ": " + c.says)) << says;
    }
}

// What MATLAB and others store reads: chunks at the array's edges reaching
// beyond it, a chunk its deflate filter left as it was (MATLAB's library
// stores a chunk that does not compress so), shuffled and deflated chunks,
// and numbers of either byte order.
TEST(Mat73Test, ReadsEveryStorageThatHoldsTogether) {
    TempDir dir;
    const std::string file = dir.file("stored.mat");
    {
        Writer w(file);
        // Chunks of 3 x 2 need three down and three across to cover 7 x 5: the last row of chunks
        // reaches to row 9 and the last column of chunks to column 6, and what lies beyond the
        // array must not come back.
        chunked(w, "edges", "double", 7, 5, 3, 2, true);
        {
            H5 dcpl{H5Pcreate(H5P_DATASET_CREATE), H5Pclose};
            const hsize_t chunk[2] = {2, 2};
            H5Pset_chunk(dcpl, 2, chunk);
            H5Pset_shuffle(dcpl);
            // Shuffle is filter 0 and deflate filter 1, both optional when added by these calls.
            // So the mask 0x3 below, a chunk that skipped both, is allowed here, where the test
            // before had a mandatory filter refused.
            H5Pset_deflate(dcpl, 6);
            const std::vector<double> v = {1, 2, 3, 4, 5, 6, 7, 8};
            H5 d{w.dataset(w.file(), "shuffled", H5T_IEEE_F64LE, 2, 4, v.data(), "double", dcpl), H5Dclose};
            // its second chunk as the filters left it
            const hsize_t offset[2] = {2, 0};
            const double raw[4] = {3, 4, 7, 8};  // HDF5's order: MATLAB's columns 3 and 4
            ASSERT_GE(H5Dwrite_chunk(d, H5P_DEFAULT, 0x3, offset, sizeof raw, raw), 0);
        }
        // big-endian, written from this machine's numbers
        const auto bigEndian = [&](const char* name, hid_t type, hid_t mem, const void* values, const char* klass) {
            H5 d{w.dataset(w.file(), name, type, 1, 2, nullptr, klass), H5Dclose};
            // The memory type is native and the file's big-endian, so HDF5 swaps the bytes. That
            // is why the dataset is made without data: Writer::dataset would take the values to be
            // in the file's type already.
            H5Dwrite(d, mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
        };
        const double d[2] = {-1.5, 1e300};
        bigEndian("big", H5T_IEEE_F64BE, H5T_NATIVE_DOUBLE, d, "double");
        const float f[2] = {-1.5f, 2};
        bigEndian("bigsingle", H5T_IEEE_F32BE, H5T_NATIVE_FLOAT, f, "single");
        const std::int16_t i[2] = {-300, 7};
        bigEndian("i16", H5T_STD_I16BE, H5T_NATIVE_INT16, i, "int16");
        const std::uint16_t t[2] = {'o', 'k'};
        bigEndian("text", H5T_STD_U16BE, H5T_NATIVE_UINT16, t, "char");
    }
    const MatVars v = read73(file);
    Eigen::MatrixXd edges(7, 5);
    // Column order, as `chunked` numbers the values: k = 9 falls in row 2, column 1, counted from
    // 0, and holds 10.
    for (int k = 0; k < 35; ++k) edges(k % 7, k / 7) = k + 1;
    EXPECT_EQ(v.get("edges").matrix(), edges);
    // Columns 3 and 4 were 5, 6 and 7, 8 and are 3, 4 and 7, 8 after the raw chunk was stored, so
    // column 3 shows that the stored bytes were read as they are.
    EXPECT_EQ(v.get("shuffled").matrix(), (Eigen::MatrixXd(2, 4) << 1, 3, 3, 7, 2, 4, 4, 8).finished());
    EXPECT_EQ(v.get("big").numbers(), (std::vector<double>{-1.5, 1e300}));
    EXPECT_EQ(v.get("bigsingle").numbers(), (std::vector<double>{-1.5, 2}));
    EXPECT_EQ(v.get("i16").numbers(), (std::vector<double>{-300, 7}));
    EXPECT_EQ(v.get("text").text(), "ok");
}

TEST(Mat73Test, RefusesAFileCutShortOrNotHdf5) {
    TempDir dir;
    const std::string whole = dir.file("whole.mat");
    writeEveryKind(whole, MAT_COMPRESSION_ZLIB);
    const std::string bytes = testing::slurp(whole);
    // Ends inside the 512-byte user block, shortly behind it, halfway, and one byte before the
    // end: even a single missing byte has to be noticed.
    for (const std::size_t keep : {std::size_t(200), std::size_t(600), bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(keep);
        const std::string cut = dir.write("cut.mat", bytes.substr(0, keep));
        const std::string says = refusal([&] { read73(cut); });
        // rfind from position 0 matches only at the very beginning, so this checks how the text
        // starts; what follows the comma is left open.
        EXPECT_EQ(says.rfind(cut + ": the file is cut short: it ends at byte " + std::to_string(keep) + ", ", 0), 0u)
            << says;
    }
    // Keeps the 128 bytes of the MAT header, so the file still calls itself v7.3, and puts no HDF5
    // content behind it.
    const std::string garbage = dir.write("garbage.mat", bytes.substr(0, 128) + std::string(2000, 'x'));
    EXPECT_EQ(refusal([&] { read73(garbage); }), garbage + ": the file is damaged: it holds no HDF5 superblock");
}

// `use` is asked at a variable's header: a variable stating 80 GB that the
// caller declines costs nothing, and one it takes is refused at its bytes.
TEST(Mat73Test, AsksTheCallerBeforeReadingData) {
    TempDir dir;
    const std::string file = dir.file("huge.mat");
    {
        Writer w(file);
        H5 dcpl{H5Pcreate(H5P_DATASET_CREATE), H5Pclose};
        // As in the damaged files: 80 GB stated, nothing allocated, so the file stays small.
        H5Pset_alloc_time(dcpl, H5D_ALLOC_TIME_LATE);
        H5Dclose(w.dataset(w.file(), "S", H5T_NATIVE_DOUBLE, 100000, 100000, nullptr, "double", dcpl));
        w.matrix(w.file(), "x", {1, 2});
    }
    MemoryCap cap(64e6);
    std::vector<std::string> asked;
    const MatVars v = read73(file, [&](const std::string& name, const MatShape& s, const MatVars&) {
        asked.push_back(name + ": " + s.describe());
        // Declining S must not end the reading: x comes after it and is still asked about and
        // read.
        return name != "S";
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"S: 100000x100000 matrix", "x: 1x2 matrix"}));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v.get("x").numbers(), (std::vector<double>{1, 2}));
}

// A level-5 file, written by matio, of an array r of `records` records (one:
// a record alone) whose fields are named `names`: field k of record e holds
// k + 1 + 10 e.
void writeRecords5(const std::string& path, const std::vector<std::string>& names, std::size_t records) {
    std::vector<const char*> fields;
    // Pointers into the strings of `names`, valid because `names` is not changed while they are in
    // use.
    for (const std::string& n : names) fields.push_back(n.c_str());
    size_t dims[2] = {1, records};
    // The count is passed, so unlike the names in writeEveryKind these need no null at their end.
    Var r(Mat_VarCreateStruct("r", 2, dims, fields.data(), unsigned(fields.size())));
    ASSERT_NE(r, nullptr);
    for (std::size_t e = 0; e < records; ++e) {
        for (std::size_t k = 0; k < names.size(); ++k) {
            // For example the third field of the second record, k = 2 and e = 1, holds 13: the
            // units tell the field, the tens the record, as long as there are fewer than ten
            // fields.
            double x = double(k + 1 + 10 * e);
            // Set by index, because a name may occur twice and setting by name could not tell the
            // two fields apart. matio copies x, which ends with each turn of the loop.
            Mat_VarSetStructFieldByIndex(r.get(), k, e, numeric(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 1, 1, &x));
        }
    }
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
    ASSERT_NE(mat, nullptr);
    EXPECT_EQ(Mat_VarWrite(mat, r.get(), MAT_COMPRESSION_NONE), 0);
    Mat_Close(mat);
}

// A record's fields as "name=value ...".
std::string fieldsOf(const MatStruct& r) {
    // Keeps the record's own order of fields, so comparing the text checks their places along with
    // their values.
    std::string s;
    for (std::size_t k = 0; k < r.size(); ++k)
        s += fmt::format("{}{}={}", k ? " " : "", r.names()[k], MatRef(r.values()[k], "", "").scalar());
    return s;
}

// A record of the most fields a file may state, 65 536 of names of one
// length, is built in comparisons in proportion to its fields: at most 256 a
// field, where a search of the fields set before each took 32 768 on
// average. By the own readers of level 5 and v7.3, and by matio's road (from
// the level-5 file; matio writes no v7.3 record of that many fields).
TEST(Mat73Test, ARecordOfTheMostFieldsIsBuiltInComparisonsInProportionToThem) {
    if (!testing::systemAllocator()) GTEST_SKIP() << "a sanitizer's memcmp serves this build: its calls are not counted";
    TempDir dir;
    const std::size_t count = 65536;
    std::vector<std::string> names;
    // Five digits are enough for 65535, so the names have one length. Names of different lengths
    // could be told apart without a memcmp, and the count would then miss those comparisons.
    for (std::size_t k = 0; k < count; ++k) names.push_back(fmt::format("f{:05}", k));
    const std::string level5 = dir.file("record5.mat"), v73 = dir.file("record73.mat");
    writeRecords5(level5, names, 1);
    {
        // In the later format, since the attribute that lists 65 536 names takes more than 64 kB.
        Writer w(v73, true);
        w.record("r", names, names);
    }
    const std::pair<const char*, std::function<MatVars()>> roads[] = {
        {"level 5", [&] { return readMat(level5); }},
        {"level 5 through matio", [&] { return matiofiles::readOther(level5); }},
        {"v7.3", [&] { return read73(v73); }},
    };
    for (const auto& [what, read] : roads) {
        SCOPED_TRACE(what);
        MatVars vars;
        // Only the reading is counted; the look-up of r and the checks below come after the count
        // is taken.
        const std::uint64_t calls = testing::memcmpCalls([&] { vars = read(); });
        const MatStruct& r = vars.get("r").record();
        ASSERT_EQ(r.names(), names);
        for (std::size_t k = 0; k < count; ++k) ASSERT_TRUE(r.values()[k] == MatValue(double(k + 1))) << k;
        // 256 x 65 536 is about 17 million calls, where 32 768 a field would be about 2.1 thousand
        // million, so the limit leaves wide room and still tells the two apart.
        EXPECT_LE(calls, 256 * count);
    }
}

// A field named twice in a record: the own readers of level 5 and v7.3
// refuse the file, naming the field whose second name comes first; matio's
// road keeps the later value at the place of the first, in every record.
TEST(Mat73Test, AFieldNamedTwiceIsRefusedOrItsLaterValueKept) {
    TempDir dir;
    struct Case {
        std::vector<std::string> names;
        std::string twice;     // the field named in the refusal
        std::string kept[2];   // matio's road, level 5: each record's fields
        std::string kept73;    // matio's road, v7.3
    };
    // In the first case the fields a, b, a hold 1, 2, 3, so level 5 through matio gives a=3 in the
    // first place and b=2, and 10 more in the second record. In the second case the second a comes
    // before the second b, so a is the one named. In v7.3 the members are numbered without
    // repeats, so each name has one value: b=1 a=2.
    const Case cases[] = {
        {{"a", "b", "a"}, "a", {"a=3 b=2", "a=13 b=12"}, "a=1 b=2"},
        {{"b", "a", "a", "b"}, "a", {"b=4 a=3", "b=14 a=13"}, "b=1 a=2"},
        {{"b", "a", "b", "a"}, "b", {"b=3 a=4", "b=13 a=14"}, "b=1 a=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.names, " ")));
        const std::string says = ": its variable r is damaged: its field " + c.twice + " is stored twice";
        const std::string level5 = dir.file("twice5.mat"), v73 = dir.file("twice73.mat");
        // Two records, so that the later value is seen to be kept in each of them and not in the
        // first alone.
        writeRecords5(level5, c.names, 2);
        EXPECT_EQ(refusal([&] { readMat(level5); }), level5 + says);
        const MatVars matio5 = matiofiles::readOther(level5);
        const MatStructArray& records = matio5.get("r").records();
        ASSERT_EQ(records.elements.size(), 2u);
        for (int e = 0; e < 2; ++e) EXPECT_EQ(fieldsOf(records.elements[e]), c.kept[e]) << e;
        {
            // a member for each name, listed as the case names them
            std::vector<std::string> members;
            for (const std::string& n : c.names)
                if (std::find(members.begin(), members.end(), n) == members.end()) members.push_back(n);
            Writer w(v73);
            // An HDF5 group cannot hold two members of one name, so in v7.3 the repeat is only in
            // the list of fields.
            w.record("r", members, c.names);
        }
        EXPECT_EQ(refusal([&] { read73(v73); }), v73 + says);
        EXPECT_EQ(fieldsOf(matiofiles::readOther(v73).get("r").record()), c.kept73);
    }
}

}  // namespace
}  // namespace veld
