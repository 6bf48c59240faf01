#include <gtest/gtest.h>
#include <matio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <limits>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/folderhold.hpp"
#include "matfile/matfile.hpp"
#include "matfile/level73.hpp"
#include "matfile/matiofiles.hpp"
#include "base/memory.hpp"
#include "base/startup.hpp"
#include "mutate/mutator.hpp"
#include "support/errors.hpp"
#include "support/childrun.hpp"
#include "support/files.hpp"
#include "support/matfiles.hpp"

namespace veld {
namespace {

namespace fs = std::filesystem;

class MatFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / (std::string("veld_mat_") + info->name() + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::vector<std::string> dirEntries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        return out;
    }

    fs::path dir_;
};

using testing::errorText;

TEST_F(MatFileTest, EveryKindSurvivesARoundTripInOrder) {
    Eigen::MatrixXd m(3, 2);
    m << 1.5, -2, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e-300, 7;
    Eigen::SparseMatrix<double> s(4, 5);
    s.insert(0, 0) = 1.25;
    s.insert(3, 1) = -2;
    s.insert(2, 4) = 1e10;
    s.makeCompressed();

    MatStruct inner;
    inner.set("x", MatValue::row({0, 1, 2.5}));
    inner.set("names", MatValue::textList({"first", "", "dritte Zeile"}));
    MatStruct outer;
    outer.set("z", 3.0);
    outer.set("inner", inner);
    outer.set("S", s);
    outer.set("empty", MatValue());
    MatStruct e1, e2;
    e1.set("a", 1.0);
    e1.set("t", "one");
    e2.set("a", 2.0);
    e2.set("t", "two");

    MatVars out;
    out.set("zsave", Eigen::VectorXd::LinSpaced(4, 0, 3));  // column vector
    out.set("M", m);
    out.set("S", s);
    out.set("emptyS", Eigen::SparseMatrix<double>(3, 0));
    out.set("empty", MatValue());
    out.set("datfile", "/data/line 1.dat");
    out.set("unit", "\xC2\xB5V \xCE\xA9m");  // µV Ωm
    out.set("blank", "");
    out.set("names", MatValue::textList({"a", "bc"}));
    out.set("none", MatValue::textList({}));
    out.set("rec", outer);
    out.set("arr", MatStructArray{{e1, e2}});
    const std::string file = path("all.mat");
    writeMat(file, out);

    const MatVars in = readMat(file);
    ASSERT_EQ(in.size(), out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto& [name, value] = out.all()[i];
        EXPECT_EQ(in.all()[i].first, name);
        if (name == "M") continue;  // NaN != NaN, checked below
        EXPECT_TRUE(in.all()[i].second == value) << name << ": " << in.all()[i].second.describe();
    }
    const Eigen::MatrixXd mi = in.get("M").matrix(3, 2);
    EXPECT_TRUE(std::isnan(mi(1, 0)));
    EXPECT_EQ(mi(1, 1), std::numeric_limits<double>::infinity());
    EXPECT_EQ(mi(2, 0), 1e-300);
    EXPECT_EQ(mi(0, 1), -2);

    EXPECT_EQ(in.get("S").value().kind(), MatValue::Kind::Sparse);
    EXPECT_EQ(in.get("S").sparse().nonZeros(), 3);
    EXPECT_EQ(in.get("zsave").matrix().cols(), 1);
    EXPECT_EQ(in.get("rec").field("inner").field("names").texts(),
              (std::vector<std::string>{"first", "", "dritte Zeile"}));
    EXPECT_EQ(in.get("arr").records().elements.at(1).find("t")->text()[0], "two");
    EXPECT_EQ(in.get("none").texts().size(), 0u);
}

TEST_F(MatFileTest, ReadsOnlyTheNamedVariables) {
    MatVars out;
    out.set("rho", MatValue::row({1, 2}));
    out.set("eta", MatValue::row({3, 4}));
    out.set("ak", MatValue::row({5, 6}));
    writeMat(path("rhoeta.mat"), out);
    const MatVars in = readMat(path("rhoeta.mat"), {"ak", "missing", "rho"});
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in.get("ak").numbers(), (std::vector<double>{5, 6}));
    EXPECT_EQ(in.get("rho").numbers(), (std::vector<double>{1, 2}));
    EXPECT_FALSE(in.has("eta"));
}

// Of a file of many variables, compressed and not, each is read once: all in
// file order, or those named in the order named (a name asked twice read
// once, an absent one left out), the others checked whole. (That reading
// takes time in proportion to the variables is measured by bench_matread.)
TEST_F(MatFileTest, EveryVariableOfManyIsReadOrCheckedOnce) {
    const int count = 3000;
    std::vector<MatValue> values;
    values.reserve(count);
    std::vector<MatOut> vars;
    for (int k = 1; k <= count; ++k) {
        values.push_back(MatValue::row({double(k), 1}));
        vars.emplace_back(fmt::format("v{}", k), values.back());
        vars.back().compressed = k % 2 == 0;
    }
    const std::string file = path("many.mat");
    writeMat(file, vars);

    const MatVars all = readMat(file);
    ASSERT_EQ(all.size(), std::size_t(count));
    for (int k = 1; k <= count; ++k) {
        EXPECT_EQ(all.all()[k - 1].first, fmt::format("v{}", k));
        EXPECT_TRUE(all.all()[k - 1].second == values[std::size_t(k) - 1]) << k;
    }
    std::vector<std::string> asked;
    const MatVars some = readMat(file, {"v2998", "v3", "v2998", "absent", "v1"},
                                 [&](const std::string& name, const MatShape&, const MatVars&) {
                                     asked.push_back(name);
                                     return true;
                                 });
    EXPECT_EQ(asked, (std::vector<std::string>{"v2998", "v3", "v1"}));
    std::vector<std::string> names;
    for (const auto& [name, value] : some.all()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"v2998", "v3", "v1"}));
    EXPECT_EQ(some.get("v2998").numbers(), (std::vector<double>{2998, 1}));

    // A compressed one not asked for whose checksum fails refuses the file.
    std::string bytes = testing::slurp(file);
    const auto els = mutate::elements(bytes);
    ASSERT_EQ(els.size(), std::size_t(count));
    const auto [at, n] = els[1499];
    ASSERT_EQ(mutate::u32(bytes, at), 15u) << "v1500 is stored compressed";
    bytes[at + 8 + n - 1] ^= 0x5A;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    for (const bool named : {false, true}) {
        const std::string msg = errorText([&] { named ? readMat(file, {"v3", "v2998"}) : readMat(file); });
        EXPECT_EQ(msg.rfind(file + ": its variable v1500 does not decode", 0), 0u) << msg;
    }
}

// Variables that files from elsewhere may hold: numeric classes convert to
// double, what cannot be represented fails only when used.
TEST_F(MatFileTest, ForeignClassesConvertOrFailClearly) {
    const std::string file = path("foreign.mat");
    {
        mat_t* mat = Mat_CreateVer(file.c_str(), nullptr, MAT_FT_MAT5);
        ASSERT_NE(mat, nullptr);
        size_t d2[2] = {1, 3};
        std::int32_t ints[3] = {-1, 0, 7};
        matvar_t* v = Mat_VarCreate("ints", MAT_C_INT32, MAT_T_INT32, 2, d2, ints, 0);
        Mat_VarWrite(mat, v, MAT_COMPRESSION_ZLIB);
        Mat_VarFree(v);
        std::uint8_t flag = 1;
        size_t d1[2] = {1, 1};
        v = Mat_VarCreate("flag", MAT_C_UINT8, MAT_T_UINT8, 2, d1, &flag, MAT_F_LOGICAL);
        Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE);
        Mat_VarFree(v);
        size_t d3[3] = {2, 2, 2};
        double cube[8] = {};
        v = Mat_VarCreate("cube", MAT_C_DOUBLE, MAT_T_DOUBLE, 3, d3, cube, 0);
        Mat_VarWrite(mat, v, MAT_COMPRESSION_ZLIB);
        Mat_VarFree(v);
        char rows[4] = {'a', 'c', 'b', 'd'};
        size_t dc[2] = {2, 2};
        v = Mat_VarCreate("twolines", MAT_C_CHAR, MAT_T_UINT8, 2, dc, rows, 0);
        Mat_VarWrite(mat, v, MAT_COMPRESSION_ZLIB);
        Mat_VarFree(v);
        Mat_Close(mat);
    }
    const MatVars in = readMat(file);
    EXPECT_EQ(in.get("ints").numbers(), (std::vector<double>{-1, 0, 7}));
    EXPECT_EQ(in.get("flag").scalar(), 1.0);
    EXPECT_EQ(errorText([&] { in.get("cube").matrix(); }),
              file + ": variable cube: expected a real matrix, found 3-dimensional array");
    EXPECT_EQ(errorText([&] { in.get("twolines").text(); }),
              file + ": variable twolines: expected a text, found char matrix of 2 rows");
}

TEST_F(MatFileTest, UnreadableFilesNameTheFile) {
    const std::string missing = path("nothere.mat");
    EXPECT_EQ(errorText([&] { readMat(missing); }), missing + ": file not found");
    const std::string text = path("text.mat");
    std::ofstream(text) << "this is not a MAT file\n";
    const std::string msg = errorText([&] { readMat(text); });
    EXPECT_EQ(msg.rfind(text + ": not a readable MAT file", 0), 0u) << msg;
}

TEST_F(MatFileTest, FailedWriteLeavesTargetAndNoTemporary) {
    const std::string file = path("model.mat");
    MatVars good;
    good.set("M", MatValue::row({1, 2}));
    writeMat(file, good);

    MatStruct rec;
    rec.set("ok", 1.0);
    rec.set("bad", MatValue(MatUnsupported{"function handle"}));
    MatVars broken;
    broken.set("M", MatValue::row({9, 9, 9}));
    broken.set("Mod", rec);
    EXPECT_EQ(errorText([&] { writeMat(file, broken); }), file + ": variable Mod.bad: cannot write a function handle");

    MatVars badName;
    badName.set("2x", 1.0);
    EXPECT_EQ(errorText([&] { writeMat(file, badName); }), file + ": invalid variable name '2x'");

    EXPECT_EQ(readMat(file).get("M").numbers(), (std::vector<double>{1, 2}));
    EXPECT_EQ(dirEntries(), std::vector<std::string>{"model.mat"});

    const std::string nodir = path("no/such/folder/x.mat");
    const std::string msg = errorText([&] { writeMat(nodir, good); });
    EXPECT_EQ(msg.rfind(nodir + ": cannot be created", 0), 0u) << msg;

    // Written whole, but it cannot take the old file's place (a mount point,
    // seen by the child alone).
    MatVars other;
    other.set("M", MatValue::row({5, 6}));
    const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
        if (std::string why = veld::testing::mountOnItself(file); !why.empty()) return "not made: " + why;
        const std::string what = errorText([&] { writeMat(file, other); });
        std::string left;
        for (const std::string& name : dirEntries()) left += " " + name;
        return what + "; left:" + left;
    });
    if (o.text.rfind("not made: ", 0) == 0) GTEST_SKIP() << o.text;
    EXPECT_EQ(o.text, file + ": could not be written: Device or resource busy; left: model.mat");
    EXPECT_EQ(readMat(file).get("M").numbers(), (std::vector<double>{1, 2}));
}

// A write the system cuts short (the disk full, a file-size limit) is
// refused and leaves the file as it was: the library writing the variables
// does not report a short write itself.
TEST_F(MatFileTest, AWriteCutShortLeavesTheFileAsItWas) {
    const std::string file = path("model.mat");
    MatVars before;
    before.set("M", MatValue::row({1, 2}));
    writeMat(file, before);
    const std::string kept = veld::testing::slurp(file);

    Eigen::MatrixXd noise(60, 50);
    for (Eigen::Index i = 0; i < noise.size(); ++i) noise.data()[i] = std::sin(1.7 * double(i * i) + 0.3);
    MatStruct rec;
    rec.set("name", MatValue(std::string("line")));
    const MatValue M = MatValue::row({9, 9, 9});
    const MatValue Mod(rec);
    const std::vector<MatOut> vars = {{"noise", noise}, {"M", M}, {"Mod", Mod}};
    const std::string whole = path("whole.mat");
    writeMat(whole, vars);
    const auto size = static_cast<rlim_t>(fs::file_size(whole));
    fs::remove(whole);

    for (const rlim_t room : {rlim_t(0), rlim_t(100), rlim_t(128), rlim_t(200), size / 2, size - 8, size - 1}) {
        SCOPED_TRACE(room);
        const veld::testing::ChildOutcome o = veld::testing::runInChild([&] {
            startProgram();  // as the programs start
            const rlimit lim{room, room};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return std::string("no limit");
            writeMat(file, vars);
            return std::string("written");
        });
        EXPECT_EQ(o.status, 1) << o.text;
        EXPECT_EQ(o.text.rfind(file + ": could not be written", 0), 0u) << o.text;
        EXPECT_TRUE(veld::testing::slurp(file) == kept);
        EXPECT_EQ(dirEntries(), std::vector<std::string>{"model.mat"});
    }
}

TEST_F(MatFileTest, BorrowedMatricesAreWrittenAsTheirValues) {
    // A map over part of a buffer, a sparse matrix not yet compressed, values.
    std::vector<double> buffer(40);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = 0.5 * double(i) - 3;
    const MatOut::Dense part(buffer.data() + 4, 5, 6);
    Eigen::SparseMatrix<double> loose(6, 3);
    loose.reserve(Eigen::VectorXi::Constant(3, 4));
    loose.insert(5, 0) = 2;
    loose.insert(1, 2) = -1e-8;
    ASSERT_FALSE(loose.isCompressed());
    const Eigen::MatrixXd dense = Eigen::MatrixXd::Random(3, 7);
    const MatValue text("a text"), empty;

    const std::string file = path("borrowed.mat");
    writeMat(file, {{"part", part}, {"loose", loose}, {"text", text}, {"dense", dense}, {"empty", empty}});
    const MatVars back = readMat(file);
    std::vector<std::string> names;
    for (const auto& [name, value] : back.all()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"part", "loose", "text", "dense", "empty"}));
    EXPECT_EQ(back.get("part").matrix(), Eigen::MatrixXd(part));
    EXPECT_EQ(Eigen::MatrixXd(back.get("loose").sparse()), Eigen::MatrixXd(loose));
    EXPECT_EQ(back.get("text").text(), "a text");
    EXPECT_EQ(back.get("dense").matrix(), dense);
    EXPECT_EQ(back.get("empty").matrix().size(), 0);

    EXPECT_EQ(errorText([&] { writeMat(file, {{"1st", dense}}); }), file + ": invalid variable name '1st'");
    EXPECT_EQ(readMat(file).size(), 5u);
}

// A caller that states what it can use has a variable of another shape set
// aside at its header: its data are neither inflated nor checked (here a
// checksum that fails at the end of 48 MB of zeros), and the rest is read.
TEST_F(MatFileTest, AVariableTheCallerCannotUseIsSetAsideAtItsHeader) {
    const Eigen::MatrixXd xsave = Eigen::VectorXd::LinSpaced(5, 0, 4), zsave = Eigen::VectorXd::LinSpaced(3, 0, 2);
    const Eigen::MatrixXd S = Eigen::MatrixXd::Zero(2000, 3000);
    const std::string file = path("cache.mat");
    writeMat(file, {{"xsave", xsave}, {"S", S}, {"zsave", zsave}});
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto els = mutate::elements(bytes);
    ASSERT_EQ(els.size(), 3u);
    ASSERT_EQ(mutate::u32(bytes, els[1].first), 15u) << "S is stored compressed";
    bytes[els[1].first + 8 + els[1].second - 1] ^= 0x5A;  // its checksum
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    std::vector<std::string> asked;
    const MatVars in = readMat(file, {"xsave", "S", "zsave"},
                               [&](const std::string& name, const MatShape& shape, const MatVars& read) {
                                   asked.push_back(fmt::format("{} {} after {}", name, shape.describe(), read.size()));
                                   return name != "S";
                               });
    EXPECT_EQ(asked, (std::vector<std::string>{"xsave 5x1 matrix after 0", "S 2000x3000 matrix after 1",
                                               "zsave 3x1 matrix after 1"}));
    ASSERT_EQ(in.size(), 2u);
    EXPECT_FALSE(in.has("S"));
    EXPECT_EQ(in.get("xsave").matrix(), xsave);
    EXPECT_EQ(in.get("zsave").matrix(), zsave);

    // Read, or not asked for, its damage is found; a refusal at its header is the caller's.
    EXPECT_THROW(readMat(file, {"xsave", "S"}, [](const std::string&, const MatShape&, const MatVars&) { return true; }),
                 IncompleteMatFile);
    EXPECT_THROW(readMat(file, {"xsave"}), IncompleteMatFile);
    EXPECT_EQ(errorText([&] {
                  readMat(file, {"S"}, [&](const std::string&, const MatShape&, const MatVars&) -> bool {
                      throw FileError(file, "no S of this size");
                  });
              }),
              file + ": no S of this size");
}

// What a header states is what reading makes of the variable.
TEST_F(MatFileTest, AHeaderSaysWhatReadingMakesOfItsVariable) {
    const std::string file = path("kinds.mat");
    Eigen::SparseMatrix<double> sp(4, 3);
    sp.insert(1, 2) = 2;
    MatStruct rec;
    rec.set("a", 1.0);
    MatVars out;
    out.set("dense", Eigen::MatrixXd::Ones(2, 3));
    out.set("sparse", sp);
    out.set("text", "abc");
    out.set("blank", "");
    out.set("list", MatValue::textList({"a", "b"}));
    out.set("rec", rec);
    out.set("recs", MatStructArray{{rec, rec, rec}});
    writeMat(file, out);
    {
        mat_t* mat = Mat_Open(file.c_str(), MAT_ACC_RDWR);
        ASSERT_NE(mat, nullptr);
        size_t d3[3] = {2, 2, 2}, d2[2] = {1, 2}, dc[2] = {2, 2};
        double cube[8] = {}, re[2] = {1, 2}, im[2] = {3, 4};
        mat_complex_split_t z{re, im};
        char rows[4] = {'a', 'c', 'b', 'd'};
        matvar_t* vars[] = {Mat_VarCreate("cube", MAT_C_DOUBLE, MAT_T_DOUBLE, 3, d3, cube, 0),
                            Mat_VarCreate("complex", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, d2, &z, MAT_F_COMPLEX),
                            Mat_VarCreate("twolines", MAT_C_CHAR, MAT_T_UINT8, 2, dc, rows, 0)};
        for (matvar_t* v : vars) {
            Mat_VarWrite(mat, v, MAT_COMPRESSION_ZLIB);
            Mat_VarFree(v);
        }
        Mat_Close(mat);
    }
    const MatVars all = readMat(file);
    ASSERT_EQ(all.size(), 10u);
    std::vector<std::string> names;
    for (const auto& [name, value] : all.all()) names.push_back(name);
    std::size_t asked = 0;
    readMat(file, names, [&](const std::string& name, const MatShape& shape, const MatVars&) {
        EXPECT_EQ(shape.describe(), all.get(name).value().describe()) << name;
        EXPECT_EQ(shape.kind, all.get(name).value().kind()) << name;
        ++asked;
        return false;
    });
    EXPECT_EQ(asked, names.size());
}

// A file cut anywhere but between two variables, or whose compressed data are
// damaged, is refused before anything of it is read; cut between two
// variables it is a whole file of the variables before the cut.
TEST_F(MatFileTest, FilesCutShortOrDamagedAreRefusedWhole) {
    Eigen::SparseMatrix<double> sp(30, 20);
    for (int j = 0; j < 20; ++j) sp.insert((7 * j) % 30, j) = 0.25 * j - 1;
    sp.makeCompressed();
    MatStruct record;
    for (const char* f : {"redu", "mitschicht", "method", "auto", "mico", "lam", "lolo", "glob"})
        record.set(f, double(std::strlen(f)));
    record.set("canot", "IP/mrad");
    const MatValue inv(std::move(record)), grid(Eigen::MatrixXd(Eigen::VectorXd::LinSpaced(9, 0, 8)));
    const MatValue texts = MatValue::textList({"Model(8x4=32 cells)", "CHI^2 = 1.2"});
    const Eigen::MatrixXd dense = Eigen::MatrixXd::Random(12, 9);
    std::vector<MatOut> vars{{"INV", inv}, {"xsave", grid}, {"Ssp", sp}, {"mess", texts}, {"S", dense}};
    vars.back().compressed = false;  // as the sensitivity file stores its matrix

    // Where each variable ends: the size of a file of the variables up to it.
    std::vector<std::size_t> ends;
    for (std::size_t k = 0; k <= vars.size(); ++k) {
        const std::string part = path("part.mat");
        writeMat(part, std::vector<MatOut>(vars.begin(), vars.begin() + static_cast<std::ptrdiff_t>(k)));
        ends.push_back(fs::file_size(part));
    }
    const std::string whole = path("whole.mat");
    writeMat(whole, vars);
    std::string bytes;
    {
        std::ifstream in(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_EQ(bytes.size(), ends.back());
    const MatVars all = readMat(whole);
    ASSERT_EQ(all.size(), vars.size());

    const std::string cut = path("cut.mat");
    auto writeCut = [&](const std::string& text) { std::ofstream(cut, std::ios::binary | std::ios::trunc) << text; };
    const std::vector<std::string> names{"S", "INV", "xsave", "Ssp", "mess"};
    for (std::size_t len = 0; len < bytes.size(); ++len) {
        writeCut(bytes.substr(0, len));
        const auto boundary = std::find(ends.begin(), ends.end(), len);
        if (boundary == ends.end()) {
            for (const bool named : {false, true}) {
                try {
                    named ? readMat(cut, names) : readMat(cut);
                    ADD_FAILURE() << "cut at " << len << " of " << bytes.size() << " read as whole";
                } catch (const IncompleteMatFile& e) {
                    EXPECT_EQ(std::string(e.what()).rfind(cut + ": ", 0), 0u) << e.what();
                } catch (const Error& e) {
                    ADD_FAILURE() << "cut at " << len << ": " << e.what();
                }
            }
        } else {
            // Between two variables: the file of those before the cut.
            const MatVars in = readMat(cut);
            ASSERT_EQ(in.size(), static_cast<std::size_t>(boundary - ends.begin())) << len;
            for (std::size_t k = 0; k < in.size(); ++k) EXPECT_EQ(in.all()[k], all.all()[k]) << len;
        }
    }
    writeCut("");
    EXPECT_EQ(errorText([&] { readMat(cut); }), cut + ": the file is empty");
    const std::size_t inMess = (ends[3] + ends[4]) / 2;
    writeCut(bytes.substr(0, inMess));
    EXPECT_EQ(errorText([&] { readMat(cut, {"S"}); }),
              fmt::format("{}: the file is cut short: its variable mess runs to byte {}, the file ends at byte {}",
                          cut, ends[4], inMess));

    // A changed byte inside a compressed variable's data.
    for (std::size_t k : {0, 2}) {
        std::string damaged = bytes;
        damaged[(ends[k] + ends[k + 1]) / 2] ^= 0x20;
        writeCut(damaged);
        const std::string name = vars[k].name;
        const std::string msg = errorText([&] { readMat(cut); });
        EXPECT_EQ(msg.rfind(cut + ": its variable " + name + " does not decode", 0), 0u) << msg;
        EXPECT_THROW(readMat(cut, {name}), IncompleteMatFile) << name;
    }
}

// A level-4 variable: its header (type, rows, columns, imaginary flag, name
// length), its name and its data, in either byte order.
std::string level4(std::int32_t type, std::int32_t rows, std::int32_t cols, bool complex, const std::string& name,
                   const std::string& data, bool big = false) {
    std::string b;
    for (const std::int32_t v : {type, rows, cols, std::int32_t(complex), static_cast<std::int32_t>(name.size() + 1)}) {
        std::string w(reinterpret_cast<const char*>(&v), 4);
        if (big) std::reverse(w.begin(), w.end());
        b += w;
    }
    return b + name + std::string(1, '\0') + data;
}

template <class T>
std::string stored(std::initializer_list<T> values, bool big = false) {
    std::string b;
    for (const T v : values) {
        std::string w(reinterpret_cast<const char*>(&v), sizeof v);
        if (big) std::reverse(w.begin(), w.end());
        b += w;
    }
    return b;
}

// Every variable's name, what reading made of it and its values.
std::string shown(const MatVars& vars) {
    std::string s;
    for (const auto& [name, v] : vars.all()) {
        s += name + ": " + v.describe();
        if (const auto* d = v.dense())
            for (Eigen::Index i = 0; i < d->size(); ++i) s += fmt::format(" {}", (*d)(i));
        if (const auto* t = v.text()) s += " '" + *t + "'";
        if (const auto* sp = v.sparse())
            for (int k = 0; k < sp->outerSize(); ++k)
                for (Eigen::SparseMatrix<double>::InnerIterator it(*sp, k); it; ++it)
                    s += fmt::format(" ({},{})={}", it.row(), it.col(), it.value());
        s += "; ";
    }
    return s;
}

// Level-4 files, read through matio: as scipy's savemat(..., format='4')
// writes them (text as bytes, doubles, 16-bit integers, a complex matrix, a
// sparse one as its rows, columns and values) and of the other byte order,
// each is read whole to its values. Cut anywhere but between two variables
// it is refused as cut short, before matio reads any of it; cut between two
// variables, it is the file of those before the cut.
TEST_F(MatFileTest, Level4FilesAreReadWholeOrRefusedAsCutShort) {
    struct Case {
        std::vector<std::string> vars;  // each variable's bytes
        std::string read;               // what reading the whole file gives
    };
    const std::vector<Case> cases{
        {{level4(51, 1, 11, false, "s", "hello world")}, "s: text 'hello world'; "},
        {{level4(0, 2, 2, false, "a", stored({1.0, -3.0, 2.5, 4.0})), level4(30, 1, 3, false, "i", stored<std::int16_t>({1, -2, 300}))},
         "a: 2x2 matrix 1 -3 2.5 4; i: 1x3 matrix 1 -2 300; "},
        {{level4(0, 1, 2, true, "z", stored({1.0, 3.0, 2.0, -4.0}))}, "z: complex matrix; "},
        {{level4(2, 3, 3, false, "S", stored({2.0, 1.0, 3.0, 1.0, 2.0, 2.0, 2.0, 1.5, 0.0}))},
         "S: 3x2 sparse matrix (1,0)=2 (0,1)=1.5; "},
        // Rows out of order and one twice in a column: in order, summed.
        {{level4(2, 4, 3, false, "U", stored({2.0, 1.0, 1.0, 3.0, 2.0, 2.0, 2.0, 2.0, 5.0, 6.0, 7.0, 0.0}))},
         "U: 3x2 sparse matrix (0,1)=13 (1,1)=5; "},
        {{level4(1000, 1, 2, false, "b", stored({1.0, 2.0}, true), true), level4(1051, 1, 2, false, "t", "ok", true)},
         "b: 1x2 matrix 1 2; t: text 'ok'; "},
        // Each read where its header lies, in its own byte order.
        {{level4(0, 1, 2, false, "x", stored({7.0, 8.0})), level4(1000, 1, 2, false, "y", stored({9.0, 10.0}, true), true),
          level4(2, 3, 3, false, "S", stored({1.0, 1.0, 3.0, 1.0, 2.0, 2.0, 2.0, 1.5, 0.0})), level4(0, 1, 1, false, "z", stored({11.0}))},
         "x: 1x2 matrix 7 8; y: 1x2 matrix 9 10; S: 3x2 sparse matrix (0,0)=2 (0,1)=1.5; z: 1x1 matrix 11; "},
    };
    const std::string file = path("v4.mat"), cut = path("cut.mat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        std::string bytes;
        std::vector<std::size_t> ends;  // where each variable ends
        for (const std::string& v : c.vars) ends.push_back((bytes += v).size());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        const MatVars all = readMat(file);
        EXPECT_EQ(shown(all), c.read);
        std::vector<std::string> names;
        for (const auto& [name, value] : all.all()) names.push_back(name);
        EXPECT_EQ(shown(readMat(file, names)), c.read);

        for (std::size_t len = 1; len < bytes.size(); ++len) {
            std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, len);
            const auto boundary = std::find(ends.begin(), ends.end(), len);
            if (boundary != ends.end()) {
                const MatVars in = readMat(cut);
                ASSERT_EQ(in.size(), static_cast<std::size_t>(boundary - ends.begin() + 1)) << len;
                for (std::size_t k = 0; k < in.size(); ++k) EXPECT_EQ(in.all()[k], all.all()[k]) << len;
                continue;
            }
            for (const bool named : {false, true}) {
                try {
                    named ? readMat(cut, names) : readMat(cut);
                    ADD_FAILURE() << "cut at " << len << " of " << bytes.size() << " read as whole";
                } catch (const IncompleteMatFile& e) {
                    EXPECT_EQ(std::string(e.what()).rfind(cut + ": the file is cut short: ", 0), 0u) << e.what();
                } catch (const Error& e) {
                    ADD_FAILURE() << "cut at " << len << ": " << e.what();
                }
            }
        }
    }
    // The file scipy writes for s = 'hello world', cut to 24 bytes; and cut inside a header.
    std::ofstream(cut, std::ios::binary | std::ios::trunc) << cases[0].vars[0].substr(0, 24);
    EXPECT_EQ(errorText([&] { readMat(cut); }), cut + ": the file is cut short: its variable s runs to byte 33, the file ends at byte 24");
    std::ofstream(cut, std::ios::binary | std::ios::trunc) << cases[1].vars[0] << cases[1].vars[1].substr(0, 11);
    EXPECT_EQ(errorText([&] { readMat(cut, {"a"}); }),
              cut + ": the file is cut short: it ends at byte 65, inside the header of variable 2");
    // A sparse matrix is stored in 3 or 4 columns; in fewer or more, its
    // entries would be read from bytes that are not its own.
    for (const int cols : {1, 2, 5}) {
        std::ofstream(cut, std::ios::binary | std::ios::trunc)
            << level4(2, 2, cols, false, "N", stored({1.0, 2.0, 1.0, 2.0, 1.0, 2.0, 1.0, 2.0, 0.0, 0.0}).substr(0, 16 * cols))
            << level4(0, 1, 2, false, "z", stored({11.0, 12.0}));
        EXPECT_EQ(errorText([&] { readMat(cut); }),
                  fmt::format("{}: its variable N is damaged: a sparse matrix is stored in 3 or 4 columns, not {}", cut, cols));
    }
}

// Bytes this process has read from files so far, as the system counts them.
double bytesReadSoFar() {
    std::ifstream in("/proc/self/io");
    std::string key;
    double n = 0;
    while (in >> key >> n)
        if (key == "rchar:") return n;
    return -1;
}

// A level-4 or HDF5 file of many variables is read in proportion to its
// variables, each where its header was found, not looked for by its name
// from the start of the file: the bytes a full read, or a read of a few names
// one of which the file lacks, reads from a file of twice as many variables
// are twice as many, not four times (matio reads a few kB for each header);
// and every variable reads to its value, each name asked for once.
TEST_F(MatFileTest, FilesOfOtherKindsAreReadInProportionToTheirVariables) {
    const auto write = [&](int count, bool hdf5) {
        const std::string file = path(fmt::format("{}-{}.mat", hdf5 ? "hdf5" : "level4", count));
        if (!hdf5) {
            std::string bytes;
            for (int k = 1; k <= count; ++k) bytes += level4(0, 1, 2, false, fmt::format("v{}", k), stored({double(k), 1.0}));
            std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
            return file;
        }
        mat_t* mat = Mat_CreateVer(file.c_str(), nullptr, MAT_FT_MAT73);
        EXPECT_NE(mat, nullptr);
        for (int k = 1; k <= count && mat; ++k) {
            double pair[2] = {double(k), 1};
            size_t dims[2] = {1, 2};
            matvar_t* v = Mat_VarCreate(fmt::format("v{}", k).c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, pair, 0);
            Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE);
            Mat_VarFree(v);
        }
        Mat_Close(mat);
        return file;
    };
    for (const bool hdf5 : {false, true}) {
        SCOPED_TRACE(hdf5 ? "HDF5" : "level 4");
        double full[2], named[2];
        for (const int count : {400, 800}) {
            const std::string file = write(count, hdf5);
            double before = bytesReadSoFar();
            const MatVars all = readMat(file);
            full[count / 800] = bytesReadSoFar() - before;
            ASSERT_EQ(all.size(), std::size_t(count));
            for (int k = 1; k <= count; ++k)
                EXPECT_EQ(all.get(fmt::format("v{}", k)).numbers(), (std::vector<double>{double(k), 1})) << k;
            std::vector<std::string> asked;
            before = bytesReadSoFar();
            const MatVars some = readMat(file, {"v399", "absent", "v3", "v399"},
                                         [&](const std::string& name, const MatShape& shape, const MatVars&) {
                                             asked.push_back(name + " " + shape.describe());
                                             return true;
                                         });
            named[count / 800] = bytesReadSoFar() - before;
            EXPECT_EQ(asked, (std::vector<std::string>{"v399 1x2 matrix", "v3 1x2 matrix"}));
            EXPECT_EQ(shown(some), "v399: 1x2 matrix 399 1; v3: 1x2 matrix 3 1; ");
        }
        EXPECT_LE(full[1], 2.5 * full[0]) << full[0] << " bytes read for 400 variables";
        EXPECT_LE(named[1], 2.5 * named[0]) << named[0] << " bytes read for 400 variables";
    }
}

// A level-4 sparse matrix is stored as rows of (row, column, value), its
// dimensions in the last one: a file of a few bytes may state 2^31 - 1
// columns or rows. The caller is asked about its true dimensions; columns
// that do not fit in memory are refused naming the file before anything is
// allocated for them, rows cost nothing, and dimensions beyond those of a
// sparse matrix here read as such, unread. Read in a child under an
// address-space limit of 100 MB beside what it holds.
TEST_F(MatFileTest, ALevel4SparseMatrixIsAskedForAndAllocatedAtTheDimensionsItStates) {
    if (!testing::systemAllocator()) GTEST_SKIP() << "a sanitizer's allocator serves this build: it reserves more address space than any limit set here";
    const double most = std::numeric_limits<int>::max(), beyond = 4294967294.0;
    struct Case {
        const char* what;
        std::string var;   // the sparse matrix M
        std::string asked;  // what the caller is asked about it
        std::string read;   // what a full read gives (of a refusal, its start)
    };
    const auto sparse = [](std::int32_t columns, std::initializer_list<double> values) {
        return level4(2, std::int32_t(values.size()) / columns, columns, false, "M", stored(values));
    };
    const std::vector<Case> cases{
        {"2^31 - 1 columns", sparse(3, {1, 3, 1, most, 5, 0}), "3x2147483647 sparse matrix",
         "refused: its variable M (a 3x2147483647 sparse matrix) would need 17 GB; "},
        {"2^31 - 1 columns of complex values", sparse(4, {1, 3, 1, most, 5, 0, 1, 0}), "complex sparse matrix",
         "refused: its variable M (a 3x2147483647 sparse matrix) would need 17 GB; "},
        {"2^31 - 1 rows", sparse(3, {1, most, most, 1, 3, 3, 5, 2, 0}), "2147483647x3 sparse matrix",
         "M: 2147483647x3 sparse matrix (0,0)=5 (2147483646,2)=2; x: 1x2 matrix 7 8; "},
        {"more columns than a sparse matrix holds", sparse(3, {1, 3, 1, beyond, 5, 0}), "sparse matrix too large",
         "M: sparse matrix too large; x: 1x2 matrix 7 8; "},
        {"more rows than a sparse matrix holds", sparse(3, {1, beyond, 1, 3, 5, 0}), "sparse matrix too large",
         "M: sparse matrix too large; x: 1x2 matrix 7 8; "},
    };
    const std::string file = path("sparse4.mat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.var << level4(0, 1, 2, false, "x", stored({7.0, 8.0}));
        const testing::ChildOutcome r = testing::runInChild(
            [&] {
                std::string said;
                // Passed over at its header, it costs nothing.
                const MatVars some = readMat(file, {"M", "x"}, [&](const std::string& name, const MatShape& shape, const MatVars&) {
                    said += name + " " + shape.describe() + "; ";
                    return name != "M";
                });
                said += "| " + shown(some) + "| ";
                try {
                    return said + shown(readMat(file));
                } catch (const FileError& e) {
                    return said + "refused: " + std::string(e.what()).substr(file.size() + 2);
                }
            },
            addressSpaceBytes() + 100e6);
        ASSERT_EQ(r.status, 0) << r.text;
        const std::string start = "M " + c.asked + "; x 1x2 matrix; | x: 1x2 matrix 7 8; | ";
        EXPECT_EQ(r.text.substr(0, start.size() + c.read.size()), start + c.read);
    }
}

// A level-4 sparse matrix: its rows of (row, column, value) counted from 1,
// the last stating its dimensions. One of no entries is its last row alone;
// entries out of order are put in order, those of one place summed. One
// whose dimensions are no whole numbers, or an entry of which lies outside
// them or at no whole row or column, is refused naming the file and the
// variable (matio would move such an entry into the last column, or drop
// it), however it is read: all, named, or passed over for another.
TEST_F(MatFileTest, Level4SparseMatricesAreReadOrRefusedAsDamaged) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    using Entries = std::vector<std::array<double, 3>>;
    const auto sparse = [](const Entries& entries, double rows, double cols, bool big = false) {
        std::vector<double> v(3 * (entries.size() + 1));
        const std::size_t n = entries.size() + 1;
        for (std::size_t k = 0; k < entries.size(); ++k)
            for (std::size_t c = 0; c < 3; ++c) v[c * n + k] = entries[k][c];
        v[n - 1] = rows, v[2 * n - 1] = cols;
        std::string data;
        for (const double x : v) data += stored({x}, big);
        return level4(big ? 1002 : 2, std::int32_t(n), 3, false, "S", data, big);
    };
    Entries many(10000, {1, 1, 1});
    many.push_back({1, 3, 1});
    struct Case {
        const char* what;
        std::string var;
        std::string read;  // what reading S gives, or why it is refused
    };
    const std::vector<Case> cases{
        {"empty 7x9", sparse({}, 7, 9), "S: 7x9 sparse matrix; "},
        {"empty 0x0", sparse({}, 0, 0), "S: 0x0 sparse matrix; "},
        {"ordinary", sparse({{1, 1, 2}, {3, 2, 4}}, 3, 2), "S: 3x2 sparse matrix (0,0)=2 (2,1)=4; "},
        {"out of order", sparse({{3, 2, 4}, {1, 2, 1}, {2, 1, 5}}, 3, 2), "S: 3x2 sparse matrix (1,0)=5 (0,1)=1 (2,1)=4; "},
        {"one place twice", sparse({{2, 2, 4}, {2, 2, 1.5}, {1, 1, 5}}, 3, 2), "S: 3x2 sparse matrix (0,0)=5 (1,1)=5.5; "},
        {"big endian", sparse({{3, 2, 4}}, 3, 2, true), "S: 3x2 sparse matrix (2,1)=4; "},
        {"column beyond", sparse({{1, 5, 2}}, 3, 2), "it states 2 columns, an entry lies in column 5"},
        {"column beyond, big endian", sparse({{1, 5, 2}}, 3, 2, true), "it states 2 columns, an entry lies in column 5"},
        {"column beyond after 10 000 entries", sparse(many, 3, 2), "it states 2 columns, an entry lies in column 3"},
        {"half a column", sparse({{1, 1, 2}}, 3, 0.5), "its last row states 0.5 columns"},
        {"rows not finite", sparse({{1, 1, 2}}, inf, 2), "its last row states Inf rows"},
        {"rows NaN", sparse({}, nan, 2), "its last row states NaN rows"},
        {"row 0", sparse({{0, 1, 2}}, 3, 2), "an entry lies in row 0"},
        {"column 0", sparse({{1, 0, 2}}, 3, 2), "an entry lies in column 0"},
        {"row NaN", sparse({{nan, 1, 2}}, 3, 2), "an entry lies in row NaN"},
        {"row 1.5", sparse({{1.5, 1, 2}}, 3, 2), "an entry lies in row 1.5"},
        {"row beyond the rows", sparse({{4, 1, 2}}, 3, 2), "it states 3 rows, an entry lies in row 4"},
    };
    const std::string file = path("sparse4.mat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.var << level4(0, 1, 2, false, "x", stored({7.0, 8.0}));
        const bool read = c.read.rfind("S: ", 0) == 0;
        for (const auto& names : {std::vector<std::string>{}, std::vector<std::string>{"S"}, std::vector<std::string>{"x"}}) {
            std::string said;
            try {
                said = shown(names.empty() ? readMat(file) : readMat(file, names));
            } catch (const IncompleteMatFile& e) {
                said = e.what();
            }
            if (!read) EXPECT_EQ(said, file + ": its variable S is damaged: " + c.read);
            else if (names.empty()) EXPECT_EQ(said, c.read + "x: 1x2 matrix 7 8; ");
            else if (names[0] == "S") EXPECT_EQ(said, c.read);
            else EXPECT_EQ(said, "x: 1x2 matrix 7 8; ");
        }
    }
    // The caller is asked about an empty one at its dimensions.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << cases[0].var;
    std::string asked;
    readMat(file, {"S"}, [&](const std::string& name, const MatShape& shape, const MatVars&) {
        asked += name + " " + shape.describe();
        return true;
    });
    EXPECT_EQ(asked, "S 7x9 sparse matrix");
}

// A sparse matrix whose rows a file stores out of order, some of them more
// than once, is assembled alike by every reader, bit for bit: each column's
// rows in order, the entries of a row summed in the order stored (sums of
// 1, 2^53 and -2^53 depend on it). A column of 60 entries takes the sort
// beyond the few entries that any sort keeps in order. Level 5 and v7.3 as
// matio writes them, level 4 by hand; v7.3 by the own reader and by matio's.
TEST_F(MatFileTest, SparseRowsOutOfOrderOrStoredTwiceAreAssembledAlikeByEveryReader) {
    const int rows = 25, cols = 4;
    struct Entry {
        int row, col;
        double value;
    };
    std::vector<Entry> entries{{3, 1, -2}, {7, 1, 1.5}, {9, 1, 4}};  // column 0 empty, column 1 in order
    // Column 2: rows 0 to 19 three times over, 0, 7, 14, 1, ...; each row's
    // 1, 2^53 and -2^53 in an order of its own.
    const double parts[3] = {1, 0x1p53, -0x1p53};
    for (int k = 0; k < 60; ++k) entries.push_back({k * 7 % 20, 2, parts[(k / 20 + k * 7 % 20) % 3]});
    entries.insert(entries.end(), {{5, 3, 1}, {2, 3, 2}, {5, 3, 3}});

    // What the matrix holds: in order of columns and rows, sums in the order stored.
    std::vector<std::map<int, double>> sums(cols);
    for (const Entry& e : entries)
        if (const auto [at, fresh] = sums[std::size_t(e.col)].try_emplace(e.row, e.value); !fresh) at->second += e.value;
    std::vector<int> outer{0}, inner;
    std::vector<std::uint64_t> bits;
    for (const auto& column : sums) {
        for (const auto& [row, sum] : column) {
            inner.push_back(row);
            bits.push_back(std::bit_cast<std::uint64_t>(sum));
        }
        outer.push_back(int(inner.size()));
    }

    const std::string file5 = path("s5.mat"), file4 = path("s4.mat"), file73 = path("s73.mat");
    std::vector<mat_uint32_t> ir, jc(cols + 1, 0);
    std::vector<double> data;
    std::string table[3];  // level 4: rows, columns and values, counted from 1
    for (const Entry& e : entries) {
        ir.push_back(mat_uint32_t(e.row));
        ++jc[std::size_t(e.col) + 1];
        data.push_back(e.value);
        table[0] += stored({double(e.row + 1)}), table[1] += stored({double(e.col + 1)}), table[2] += stored({e.value});
    }
    for (std::size_t j = 1; j < jc.size(); ++j) jc[j] += jc[j - 1];
    for (const auto& [file, version] : {std::pair{file5, MAT_FT_MAT5}, std::pair{file73, MAT_FT_MAT73}}) {
        mat_sparse_t sp{};
        sp.nzmax = sp.nir = sp.ndata = mat_uint32_t(data.size());
        sp.ir = ir.data(), sp.jc = jc.data(), sp.njc = mat_uint32_t(jc.size()), sp.data = data.data();
        size_t dims[2] = {size_t(rows), size_t(cols)};
        mat_t* mat = Mat_CreateVer(file.c_str(), nullptr, version);
        ASSERT_NE(mat, nullptr);
        matvar_t* v = Mat_VarCreate("S", MAT_C_SPARSE, MAT_T_DOUBLE, 2, dims, &sp, 0);
        EXPECT_EQ(Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE), 0);
        Mat_VarFree(v);
        Mat_Close(mat);
    }
    std::ofstream(file4, std::ios::binary | std::ios::trunc)
        << level4(2, std::int32_t(entries.size() + 1), 3, false, "S",
                  table[0] + stored({double(rows)}) + table[1] + stored({double(cols)}) + table[2] + stored({0.0}));

    const std::pair<const char*, std::function<MatVars()>> readers[] = {
        {"level 5", [&] { return readMat(file5); }},
        {"level 4", [&] { return readMat(file4); }},
        {"v7.3", [&] { return mat73::read(file73, nullptr, {}); }},
        {"v7.3 through matio", [&] { return matiofiles::readOther(file73); }},
    };
    for (const auto& [what, read] : readers) {
        SCOPED_TRACE(what);
        const Eigen::SparseMatrix<double> s = read().get("S").sparse();
        EXPECT_EQ(s.rows(), rows);
        EXPECT_TRUE(s.isCompressed());
        EXPECT_EQ(std::vector<int>(s.outerIndexPtr(), s.outerIndexPtr() + s.cols() + 1), outer);
        EXPECT_EQ(std::vector<int>(s.innerIndexPtr(), s.innerIndexPtr() + s.nonZeros()), inner);
        std::vector<std::uint64_t> got;
        for (Eigen::Index k = 0; k < s.nonZeros(); ++k) got.push_back(std::bit_cast<std::uint64_t>(s.valuePtr()[k]));
        EXPECT_EQ(got, bits);
    }
}

// A name holds kMostNameBytes at most, at level 4 as at level 5: one of 4096
// bytes is read, one of 4097 refused at its header.
TEST_F(MatFileTest, ANameOfMoreThanTheMostBytesIsRefusedAtEveryLevel) {
    const std::string file = path("names.mat");
    for (const bool level5 : {false, true}) {
        for (const std::size_t n : {kMostNameBytes, kMostNameBytes + 1}) {
            SCOPED_TRACE(fmt::format("level {}, {} bytes", level5 ? 5 : 4, n));
            const std::string name(n, 'n');
            std::uint64_t at = 0;
            if (level5) {
                writeMat(file, {{"x", Eigen::MatrixXd(Eigen::RowVector2d(7, 8))}});
                at = fs::file_size(file);
                testing::appendNamedPair(file, name);
            } else {
                std::ofstream(file, std::ios::binary | std::ios::trunc)
                    << level4(0, 1, 2, false, "x", stored({7.0, 8.0})) << level4(0, 1, 2, false, name, stored({1.0, 2.0}));
                at = 38;
            }
            for (const bool named : {false, true}) {
                const auto read = [&] { return named ? readMat(file, {name, "x"}) : readMat(file); };
                if (n == kMostNameBytes) {
                    EXPECT_EQ(read().get(name).numbers(), (std::vector<double>{1, 2}));
                } else {
                    EXPECT_EQ(errorText(read), fmt::format("{}: its variable at byte {} is damaged: its name states 4097 "
                                                           "bytes, a name holds 4096 at most",
                                                           file, at));
                }
            }
        }
    }
}

// A name stored more than once (an append writes a variable again at the
// end of the file) is read from its last copy at every level: in a read of
// all at the place of its first copy, in a named read asked of the caller
// with the last copy's shape. Every copy is checked: a damaged earlier one
// refuses the file, however it is read.
TEST_F(MatFileTest, ANameStoredMoreThanOnceIsReadFromItsLastCopy) {
    const std::string file = path("twice.mat"), one = path("one.mat");
    const std::string head5 = std::string("MATLAB 5.0 MAT-file").append(116 - 19, ' ') + std::string(8, '\0') +
                              std::string("\x00\x01IM", 4);
    const auto level5 = [&](bool compressed) {
        return [&, compressed](const std::string& name, const Eigen::MatrixXd& m) {
            MatOut out(name, m);
            out.compressed = compressed;
            writeMat(one, {out});
            return testing::slurp(one).substr(128);
        };
    };
    const auto v4 = [](const std::string& name, const Eigen::MatrixXd& m) {
        return level4(0, std::int32_t(m.rows()), std::int32_t(m.cols()), false, name,
                      std::string(reinterpret_cast<const char*>(m.data()), 8 * std::size_t(m.size())));
    };
    // An earlier copy of a, damaged: a 1x2 pair stating 1x3, its checksum
    // broken, a sparse matrix with an entry in row 0.
    std::string stated3 = testing::namedPairElement("a", 1, 2);
    stated3[36] = 3;
    std::string unchecked = testing::compressedElement(testing::namedPairElement("a", 1, 2));
    unchecked.back() ^= 0x5A;
    struct Level {
        const char* what;
        std::string head;
        std::function<std::string(const std::string&, const Eigen::MatrixXd&)> var;
        std::string damaged;  // an earlier copy of a
        const char* why;
    };
    const std::vector<Level> levels{
        {"level 4", "", v4, level4(2, 2, 3, false, "a", stored({0.0, 3.0, 1.0, 2.0, 2.0, 0.0})),
         "is damaged: an entry lies in row 0"},
        {"level 5", head5, level5(false), stated3,
         "is damaged: its dimensions state 3 values (1x3), its data hold 2"},
        {"level 5 compressed", head5, level5(true), unchecked, "does not decode"},
    };
    const Eigen::MatrixXd stale = Eigen::RowVector2d(1, 2), last = Eigen::RowVector3d(7, 8, 9), b = Eigen::RowVector2d(5, 6);
    for (const Level& l : levels) {
        SCOPED_TRACE(l.what);
        const std::string a = l.var("a", stale), bb = l.var("b", b), a2 = l.var("a", last);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << l.head << a << bb << a2;
        EXPECT_EQ(shown(readMat(file)), "a: 1x3 matrix 7 8 9; b: 1x2 matrix 5 6; ");
        EXPECT_EQ(shown(readMat(file, {"b", "a"})), "b: 1x2 matrix 5 6; a: 1x3 matrix 7 8 9; ");
        std::string asked;
        const auto ask = [&](bool take) {
            return [&asked, take](const std::string& name, const MatShape& shape, const MatVars&) {
                asked += name + " " + shape.describe() + "; ";
                return take || name != "a";
            };
        };
        EXPECT_EQ(shown(readMat(file, {"a", "b"}, ask(true))), "a: 1x3 matrix 7 8 9; b: 1x2 matrix 5 6; ");
        EXPECT_EQ(asked, "a 1x3 matrix; b 1x2 matrix; ");
        EXPECT_EQ(shown(readMat(file, {"a", "b"}, ask(false))), "b: 1x2 matrix 5 6; ");

        std::ofstream(file, std::ios::binary | std::ios::trunc) << l.head << l.damaged << bb << a2;
        for (const auto& read : std::vector<std::function<MatVars()>>{
                 [&] { return readMat(file); }, [&] { return readMat(file, {"a"}); },
                 [&] { return readMat(file, {"a", "b"}, ask(true)); }, [&] { return readMat(file, {"b"}, ask(false)); }}) {
            const std::string msg = errorText(read);
            EXPECT_EQ(msg.rfind(file + ": its variable a " + l.why, 0), 0u) << msg;
        }
    }
}

// Files whose stated sizes, counts or layout their bytes do not hold (made by
// tests/fixtures/hostile-mat/make.py): each is refused whole, naming the file
// and the variable, by a full read and by a read of the named variables; and
// those whose counts only seem to be beyond their bytes are read.
TEST(HostileMatFiles, AreRefusedNamingTheFileAndTheVariable) {
    const fs::path dir = fs::path(VELD_TEST_DATA) / "hostile-mat";
    const std::vector<std::string> cacheVars{"S", "xsave", "zsave"}, setupVars{"FOR", "INV", "MAL"};
    struct Case {
        const char* file;
        const char* names;  // what the message says of the variable
        std::vector<std::string> named;  // the names a named read asks for
    };
    const std::vector<Case> cases{
        {"char-longer-than-its-data.mat", "variable t ", {"t"}},
        {"char-longer-than-its-data-compressed.mat", "variable t ", {"t"}},
        {"dims-2e31-over-two-doubles.mat", "variable big ", {"big"}},
        {"dims-1e5-over-two-doubles.mat", "variable v ", {"v"}},
        {"dims-1e5-by-1e5.mat", "variable m ", {"m"}},
        {"dims-negative.mat", "variable v ", {"v"}},
        {"dims-one-only.mat", "variable v ", {"v"}},
        {"data-longer-than-dims.mat", "variable v ", {"v"}},
        {"compressed-states-more-than-it-inflates-to.mat", "variable a ", {"a"}},
        {"compressed-inflates-to-more-than-it-states.mat", "variable a ", {"a"}},
        {"compressed-huge-first-dimension.mat", "variable x ", {"x"}},
        {"compressed-data-after-the-stream.mat", "variable a ", {"a"}},
        {"compressed-within-compressed.mat", "variable at byte 200 ", {"a", "c"}},
        {"compressed-goes-on-and-never-ends.mat", "variable a ", {"a"}},
        {"compressed-goes-on-then-fails-its-check.mat", "variable a ", {"a"}},
        {"compressed-not-a-variable.mat", "variable at byte 128 ", {"a"}},
        {"sparse-columns-beyond-jc.mat", "variable s ", {"s"}},
        {"sparse-jc-beyond-entries.mat", "variable s ", {"s"}},
        {"sparse-row-beyond-rows.mat", "variable s ", {"s"}},
        {"cell-count-beyond-items.mat", "variable c ", {"c"}},
        {"cell-item-not-an-array.mat", "variable c ", {"c"}},
        {"cell-nested-too-deep.mat", "variable c ", {"c"}},
        {"struct-fields-beyond-values.mat", "variable r ", {"r"}},
        {"struct-field-name-length-zero.mat", "variable r ", {"r"}},
        {"struct-duplicate-fields.mat", "variable r ", {"r"}},
        {"struct-field-names-not-filling-their-slots.mat", "variable r ", {"r"}},
        {"not-variables.mat", "variable at byte 128 ", {"a"}},
        {"variable-after-not-a-variable.mat", "variable at byte 200 ", {"a", "b"}},
        {"element-beyond-its-array.mat", "variable v ", {"v"}},
        {"array-bytes-left-over.mat", "variable v ", {"v"}},
        {"variable-without-a-name.mat", "variable at byte 128 ", {"a"}},
        {"duplicate-variables-earlier-damaged.mat", "variable a ", {"a"}},
        {"setup-header-does-not-inflate.mat", "variable at byte ", setupVars},
        {"cache-xsave-huge-first-dimension.mat", "variable xsave ", cacheVars},
        {"cache-xsave-first-dimension-ffffffff.mat", "variable xsave ", cacheVars},
        {"cache-S-dimension-7fffffff.mat", "variable S ", cacheVars},
        {"v4-text-cut-short.mat", "variable s ", {"s"}},
        {"v4-dims-beyond-data.mat", "variable m ", {"m"}},
        {"v4-big-endian-dims-beyond-data.mat", "variable b ", {"b"}},
        {"v4-complex-without-imaginary-part.mat", "variable z ", {"z"}},
        {"v4-dims-negative.mat", "variable v ", {"v"}},
        {"v4-name-beyond-the-file.mat", "variable at byte 0 ", {"n"}},
        {"v4-header-cut-after-a-variable.mat", "inside the header of variable 2", {"a"}},
        {"v4-not-a-variable-after-a-variable.mat", "variable at byte 30 ", {"a"}},
        {"v4-name-4097-bytes.mat", "variable at byte 0 ", {"n"}},
        {"v4-sparse-column-beyond-columns.mat", "variable s ", {"s"}},
        {"v4-sparse-half-a-column.mat", "variable s ", {"s"}},
        {"v4-sparse-row-zero.mat", "variable s ", {"s"}},
        {"v4-sparse-column-zero.mat", "variable s ", {"s"}},
        {"v4-sparse-row-nan.mat", "variable s ", {"s"}},
        {"v4-sparse-row-beyond-rows.mat", "variable s ", {"s"}},
    };
    // Files whose counts are far beyond their bytes and yet hold what they
    // state: read, at the cost of their bytes.
    struct Readable {
        const char* file;
        const char* name;
        const char* read;  // what reading makes of the variable
    };
    const std::vector<Readable> readable{
        {"struct-records-without-fields.mat", "r", "array of 2147483647 records without fields"},
        {"duplicate-variables.mat", "a", "1x3 matrix"},
    };
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.path().extension() == ".mat";
    EXPECT_EQ(files, cases.size() + readable.size()) << "every file of " << dir << " has its case";
    for (const Readable& c : readable) {
        SCOPED_TRACE(c.file);
        const std::string file = (dir / c.file).string();
        EXPECT_EQ(errorText([&] { throw Error(readMat(file).get(c.name).value().describe()); }), c.read);
        EXPECT_EQ(errorText([&] { throw Error(readMat(file, {c.name}).get(c.name).value().describe()); }), c.read);
    }
    for (const Case& c : cases) {
        const std::string file = (dir / c.file).string();
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (named ? " (named read)" : ""));
            try {
                named ? readMat(file, c.named) : readMat(file);
                ADD_FAILURE() << "read as whole";
            } catch (const IncompleteMatFile& e) {
                const std::string msg = e.what();
                EXPECT_TRUE(msg.rfind(file + ": its ", 0) == 0 || msg.rfind(file + ": the file is cut short: ", 0) == 0) << msg;
                EXPECT_NE(msg.find(c.names), std::string::npos) << msg;
            } catch (const std::exception& e) {
                ADD_FAILURE() << "refused otherwise: " << e.what();
            }
        }
    }
}

// A stream that goes on past the size it states is refused there, not
// inflated to its end: its later faults (a checksum that fails a megabyte
// further) are never reached.
TEST(HostileMatFiles, InflationStopsWhereAStreamPassesItsStatedSize) {
    const fs::path dir = fs::path(VELD_TEST_DATA) / "hostile-mat";
    for (const char* name : {"compressed-goes-on-and-never-ends.mat", "compressed-goes-on-then-fails-its-check.mat"}) {
        const std::string file = (dir / name).string();
        EXPECT_EQ(errorText([&] { readMat(file); }),
                  file + ": its variable a is damaged: its compressed data hold more than the variable");
    }
}

// A whole file that needs more memory than there is: an error naming the
// file and the variable, not an allocation failure that escapes the reader.
TEST_F(MatFileTest, RunningOutOfMemoryNamesTheFileAndTheVariable) {
    if (!testing::systemAllocator()) GTEST_SKIP() << "a sanitizer's allocator serves this build: it reserves more address space than any limit set here";
    const std::string file = path("zeros.mat");
    {
        const Eigen::MatrixXd zeros = Eigen::MatrixXd::Zero(1, 20'000'000);  // 160 MB, a few hundred kB compressed
        const Eigen::MatrixXd small = zeros.leftCols(3);
        writeMat(file, {{"small", small}, {"zeros", zeros}});
    }
    const double limit = addressSpaceBytes() + 100e6;
    const testing::ChildOutcome r = testing::runInChild(
        [&] {
            try {
                readMat(file);
                return std::string("read");
            } catch (const FileError& e) {
                return std::string(e.what());
            } catch (const std::bad_alloc&) {
                return std::string("bad_alloc escaped");
            }
        },
        limit);
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(r.text.rfind(file + ": reading its variable zeros ran out of memory: ", 0), 0u) << r.text;
}

// A file of one compressed variable, built piece by piece: runs of one byte
// are deflated as they are added, never held.
class DeflatedFile {
public:
    DeflatedFile() { deflateInit(&z_, Z_BEST_SPEED); }
    ~DeflatedFile() { deflateEnd(&z_); }
    DeflatedFile& add(const std::string& bytes) {
        feed(bytes.data(), bytes.size());
        inflated_ += bytes.size();
        return *this;
    }
    DeflatedFile& run(std::uint64_t n, char c = '\0') {
        const std::string chunk(1 << 20, c);
        for (std::uint64_t left = n; left > 0;) {
            const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            feed(chunk.data(), k);
            left -= k;
        }
        inflated_ += n;
        return *this;
    }
    double inflated() const { return double(inflated_); }
    void write(const std::string& path) {
        feed(nullptr, 0, Z_FINISH);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << header() << tag(15, out_.size()) << out_;
    }
    // The 128 bytes a level-5 file starts with.
    static std::string header() {
        return std::string("MATLAB 5.0 MAT-file").append(116 - 19, ' ') + std::string(8, '\0') +
               std::string("\x00\x01IM", 4);
    }
    static std::string tag(std::uint32_t type, std::uint64_t bytes) {
        std::string t(8, '\0');
        const auto n = static_cast<std::uint32_t>(bytes);
        std::memcpy(t.data(), &type, 4);
        std::memcpy(t.data() + 4, &n, 4);
        return t;
    }

private:
    void feed(const char* p, std::size_t n, int flush = Z_NO_FLUSH) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        z_.avail_in = static_cast<uInt>(n);
        char buf[1 << 16];
        do {
            z_.next_out = reinterpret_cast<Bytef*>(buf);
            z_.avail_out = sizeof buf;
            deflate(&z_, flush);
            out_.append(buf, sizeof buf - z_.avail_out);
        } while (z_.avail_out == 0 || (flush == Z_FINISH && z_.avail_in > 0));
    }

    z_stream z_{};
    std::string out_;
    std::uint64_t inflated_ = 0;
};

// The elements of an array: its flags, dimensions and name.
std::string arrayHead(std::uint32_t cls, std::uint32_t rows, std::uint32_t cols, const std::string& name) {
    std::string h = DeflatedFile::tag(6, 8) + std::string(8, '\0');
    h[8] = static_cast<char>(cls);
    h += DeflatedFile::tag(5, 8);
    h.append(reinterpret_cast<const char*>(&rows), 4).append(reinterpret_cast<const char*>(&cols), 4);
    return h + DeflatedFile::tag(1, name.size()) + name + std::string((8 - name.size() % 8) % 8, '\0');
}

// Files whose names, records without fields and empty items would cost more
// than the bytes that state them: each is read, or refused, within the
// bounds readMat states (no name beyond kMostNameBytes held; 24 bytes at most
// for each inflated byte). Read in a child process under an address-space
// limit of that bound beside what the process holds.
TEST_F(MatFileTest, NamesAndEmptyRecordsCostNoMoreThanTheirBytes) {
    if (!testing::systemAllocator()) GTEST_SKIP() << "a sanitizer's allocator serves this build: it reserves more address space than any limit set here";
    const std::uint64_t huge = std::uint64_t(1) << 27;  // a name of 128 MB
    using Tag = DeflatedFile;
    struct Case {
        const char* what;
        std::function<void(DeflatedFile&)> build;
        bool bound;  // held in proportion to the inflated bytes; else names only
        std::string outcome;
    };
    // An element of four bytes or fewer, held in its tag.
    const auto small = [](std::uint32_t type, std::uint32_t value) {
        std::string t(8, '\0');
        const std::uint32_t first = type | (4u << 16);
        std::memcpy(t.data(), &first, 4);
        std::memcpy(t.data() + 4, &value, 4);
        return t;
    };
    const std::string empty = Tag::tag(14, 0);
    const std::string one = Tag::tag(9, 8) + std::string("\0\0\0\0\0\0\xf0\x3f", 8);  // 1.0
    // A 1 x 1 double up to its name's tag, its name then `huge` bytes long.
    std::string longNamed = Tag::tag(6, 8) + std::string(8, '\0') + Tag::tag(5, 8) + std::string(8, '\0') + Tag::tag(1, huge);
    longNamed[8] = 6;
    longNamed[24] = longNamed[28] = 1;
    const std::uint64_t longNamedBytes = longNamed.size() + huge + one.size();
    const std::string fieldless = arrayHead(2, 1, 4000, std::string(4000, 'n')) + small(5, 32) + Tag::tag(1, 0);
    const std::vector<Case> cases{
        {"a list item of a long name",
         [&](DeflatedFile& f) {
             const std::string head = arrayHead(1, 1, 1, "c");
             f.add(Tag::tag(14, head.size() + 8 + longNamedBytes) + head + Tag::tag(14, longNamedBytes) + longNamed);
             f.run(huge, 'x').add(one);
         },
         false, "refused: its variable c is damaged: a name inside it states 134217728 bytes, a name holds 4096 at most"},
        {"a variable of a long name",
         [&](DeflatedFile& f) { f.add(Tag::tag(14, longNamedBytes) + longNamed).run(huge, 'x').add(one); },
         false, "refused: its variable at byte 128 is damaged: its name states 134217728 bytes, a name holds 4096 at most"},
        {"a record of long field-name slots",
         [&](DeflatedFile& f) {
             const std::string head = arrayHead(2, 1, 1, "r") + small(5, static_cast<std::uint32_t>(huge)) + Tag::tag(1, huge);
             f.add(Tag::tag(14, head.size() + huge + empty.size()) + head + "a").run(huge - 1).add(empty);
         },
         false, "refused: its variable r is damaged: its field names take 134217728 bytes each, a name holds 4096 at most"},
        {"a list of arrays of records without fields",
         [&](DeflatedFile& f) {
             const std::string head = arrayHead(1, 1, 20000, "c"), item = Tag::tag(14, fieldless.size()) + fieldless;
             f.add(Tag::tag(14, head.size() + 20000 * item.size()) + head);
             for (int i = 0; i < 20000; ++i) f.add(item);
         },
         true, "read: list of 20000, the first array of 4000 records without fields"},
        {"a list of arrays of 2^31 - 1 records without fields",
         [&](DeflatedFile& f) {
             const std::string most = arrayHead(2, 1, 0x7FFFFFFF, "") + small(5, 32) + Tag::tag(1, 0);
             const std::string head = arrayHead(1, 1, 400000, "c"), item = Tag::tag(14, most.size()) + most;
             f.add(Tag::tag(14, head.size() + 400000 * item.size()) + head);
             for (int i = 0; i < 400000; ++i) f.add(item);
         },
         true, "read: list of 400000, the first array of 2147483647 records without fields"},
        {"an array of records sharing a long field name",
         [&](DeflatedFile& f) {
             const std::string head = arrayHead(2, 1, 200000, "r") + small(5, 4008) + Tag::tag(1, 4008) +
                                      std::string(4000, 'f') + std::string(8, '\0');
             f.add(Tag::tag(14, head.size() + 200000 * empty.size()) + head);
             for (int i = 0; i < 200000; ++i) f.add(empty);
         },
         true, "read: array of 200000 records, the first of 1 field"},
        {"a list of empty items",
         [&](DeflatedFile& f) {
             const std::string head = arrayHead(1, 1, 400000, "c");
             f.add(Tag::tag(14, head.size() + 400000 * empty.size()) + head);
             for (int i = 0; i < 400000; ++i) f.add(empty);
         },
         true, "read: list of 400000, the first 0x0 matrix"},
        {"an empty array of records of many short field names",
         [&](DeflatedFile& f) {
             const std::uint32_t count = 8'000'000;  // of three bytes each, every one another
             const std::string head = arrayHead(2, 0, 0, "r") + small(5, 3) + Tag::tag(1, 3 * count);
             f.add(Tag::tag(14, head.size() + 3 * count + (8 - 3 * count % 8) % 8) + head);
             std::string names;
             for (std::uint32_t i = 0; i < count; ++i) {
                 for (const std::uint32_t b : {i / (255 * 255), i / 255 % 255, i % 255}) names.push_back(static_cast<char>(1 + b));
                 if (names.size() >= (std::size_t(3) << 20) || i + 1 == count) f.add(std::exchange(names, {}));
             }
             f.add(std::string((8 - 3 * count % 8) % 8, '\0'));
         },
         true, "read: array of 0 records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("costly.mat");
        DeflatedFile f;
        c.build(f);
        f.write(file);
        const double limit = addressSpaceBytes() + 48e6 + (c.bound ? 24 * f.inflated() : 0);
        const testing::ChildOutcome r = testing::runInChild(
            [&] {
                try {
                    const MatVars in = readMat(file);
                    const MatValue& v = in.all().at(0).second;
                    if (const auto* l = v.list()) return fmt::format("read: {}, the first {}", v.describe(), l->at(0).describe());
                    if (const auto* a = v.records(); a && !a->elements.empty()) return fmt::format("read: {}, the first of {} field", v.describe(), a->elements.at(0).size());
                    return "read: " + v.describe();
                } catch (const IncompleteMatFile& e) {
                    return "refused: " + std::string(e.what()).substr(file.size() + 2);
                } catch (const Error& e) {
                    return std::string(e.what());
                }
            },
            limit);
        ASSERT_EQ(r.status, 0) << r.text;
        EXPECT_EQ(r.text, c.outcome);
    }
}

// An array of records without fields (Octave writes repmat(struct(), 1, n)
// so) holds no bytes but its count: read as its count whatever the count,
// stored as it is or compressed, read or only checked, and the rest of the
// file read.
TEST_F(MatFileTest, ArraysOfRecordsWithoutFieldsAreReadAsTheirCount) {
    const std::string file = path("fieldless.mat");
    const std::string lengthOfNames = std::string("\x05\x00\x04\x00\x20\x00\x00\x00", 8);  // 32, in its tag
    struct Case {
        std::uint32_t rows, cols;
        std::string read;  // what reading makes of it
    } cases[] = {
        {0, 0, "array of 0 records"},
        {1, 1, "record"},
        {1, 2, "array of 2 records without fields"},
        {1, 56, "array of 56 records without fields"},
        {1, 57, "array of 57 records without fields"},
        {1, 100, "array of 100 records without fields"},
        {1000000, 1, "array of 1000000 records without fields"},
        {1, 0x7FFFFFFF, "array of 2147483647 records without fields"},
        {3, 4, "struct array that is not a vector"},
    };
    for (const Case& c : cases) {
        for (const bool compressed : {false, true}) {
            SCOPED_TRACE(fmt::format("{}x{}{}", c.rows, c.cols, compressed ? ", compressed" : ""));
            const std::string body = arrayHead(2, c.rows, c.cols, "r") + lengthOfNames + DeflatedFile::tag(1, 0);
            std::string var = DeflatedFile::tag(14, body.size()) + body;
            if (compressed) {
                uLongf n = compressBound(static_cast<uLong>(var.size()));
                std::string z(n, '\0');
                compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(var.data()), static_cast<uLong>(var.size()));
                z.resize(n);
                var = DeflatedFile::tag(15, z.size()) + z;
            }
            std::ofstream(file, std::ios::binary | std::ios::trunc) << DeflatedFile::header() << var;
            testing::appendNamedPair(file, "x");
            const std::string got = errorText([&] {
                const MatVars all = readMat(file);
                const MatVars named = readMat(file, {"r"});
                const MatVars other = readMat(file, {"x"});
                EXPECT_EQ(named.get("r").value().describe(), all.get("r").value().describe());
                EXPECT_EQ(other.get("x").numbers(), (std::vector<double>{1, 2}));
                EXPECT_EQ(all.get("x").numbers(), (std::vector<double>{1, 2}));
                throw Error(all.get("r").value().describe());
            });
            EXPECT_EQ(got, c.read);
        }
    }
}

// Variables whose names are not MAT names, as files from elsewhere hold them
// (a digit first, longer than 63 characters): read by their names, or passed
// over, and the rest of the file read.
TEST_F(MatFileTest, VariablesOfOddNamesAreReadOrPassedOver) {
    const std::string file = path("odd.mat");
    const Eigen::MatrixXd x = Eigen::MatrixXd::Constant(1, 1, 4);
    writeMat(file, {{"x", x}});
    const std::string longName(70, 'n');
    for (const std::string& name : {std::string("1st"), longName, std::string("_y")})
        testing::appendNamedPair(file, name);
    const MatVars all = readMat(file);
    std::vector<std::string> names;
    for (const auto& [name, value] : all.all()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"x", "1st", longName, "_y"}));
    EXPECT_EQ(all.get("1st").numbers(), (std::vector<double>{1, 2}));
    EXPECT_EQ(all.get(longName).numbers(), (std::vector<double>{1, 2}));
    const MatVars some = readMat(file, {"_y", "x"});
    ASSERT_EQ(some.size(), 2u);
    EXPECT_EQ(some.get("x").matrix(), x);
    // A name of control characters is none.
    const auto at = fs::file_size(file);
    testing::appendNamedPair(file, "a\nb");
    EXPECT_EQ(errorText([&] { readMat(file, {"x"}); }),
              file + ": its variable at byte " + std::to_string(at) + " is damaged: it has no valid name");
}

// Text stored as UTF-8 holds as many characters as its dimensions state
// (code points, or the 16-bit units of a char array), or is refused naming
// the variable, whichever variables are read.
TEST_F(MatFileTest, TextOfOtherCharactersThanItsDimensionsStateIsRefused) {
    struct Case {
        std::uint32_t cols;
        std::string bytes;
        std::string outcome;  // the text read, or the refusal's end
    } cases[] = {
        {2, "aä", "aä"},
        {1, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // one code point
        {2, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // two units
        {2, "abcdefgh", "is damaged: its dimensions state 2 characters (1x2), its text holds 8"},
        {3, "aä", "is damaged: its dimensions state 3 characters (1x3), its text holds 2"},
        {3, "\xF0\x9F\x98\x80", "is damaged: its dimensions state 3 characters (1x3), its text holds 1"},
        {2, "\xFF\xFE", "is damaged: its text is stored as UTF-8, its byte 1 is none"},
    };
    const std::string file = path("utf8.mat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        const std::string head = arrayHead(4, 1, c.cols, "t");
        const std::string data = DeflatedFile::tag(16, c.bytes.size()) + c.bytes + std::string((8 - c.bytes.size() % 8) % 8, '\0');
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            << DeflatedFile::header() << DeflatedFile::tag(14, head.size() + data.size()) << head << data;
        testing::appendNamedPair(file, "u");
        for (const bool named : {false, true}) {
            const std::string got = errorText([&] {
                const MatVars in = named ? readMat(file, {"u"}) : readMat(file);
                if (!named) throw Error(in.get("t").text());
                throw Error("read");
            });
            if (c.outcome.rfind("is damaged", 0) == 0) EXPECT_EQ(got, file + ": its variable t " + c.outcome);
            else EXPECT_EQ(got, named ? "read" : c.outcome);
        }
    }
}

// A sparse matrix of 2^31 - 1 rows and a few entries takes the memory of
// its columns and entries (8 GB for its rows would not fit the limit).
TEST_F(MatFileTest, ASparseMatrixOfManyRowsTakesTheMemoryOfItsEntries) {
    if (!testing::systemAllocator()) GTEST_SKIP() << "a sanitizer's allocator serves this build: it reserves more address space than any limit set here";
    const int rows = std::numeric_limits<int>::max();
    // Set up where it is kept: Eigen's own inserts reserve by rows.
    Eigen::SparseMatrix<double> tall(rows, 3);
    tall.resizeNonZeros(3);
    const int outer[] = {0, 2, 2, 3}, inner[] = {5, rows - 1, 7};
    const double value[] = {-1, 2, 0.5};
    std::copy(std::begin(outer), std::end(outer), tall.outerIndexPtr());
    std::copy(std::begin(inner), std::end(inner), tall.innerIndexPtr());
    std::copy(std::begin(value), std::end(value), tall.valuePtr());
    const std::string file = path("tall.mat");
    writeMat(file, {{"tall", tall}});
    const testing::ChildOutcome r = testing::runInChild(
        [&] {
            try {
                const MatVars in = readMat(file);
                const Eigen::SparseMatrix<double> s = in.get("tall").sparse();
                return fmt::format("{}x{} {} {} {} {}", s.rows(), s.cols(), s.nonZeros(), s.coeff(rows - 1, 0),
                                   s.coeff(5, 0), s.coeff(7, 2));
            } catch (const Error& e) {
                return std::string(e.what());
            }
        },
        addressSpaceBytes() + 100e6);
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(r.text, fmt::format("{}x3 3 2 -1 0.5", rows));
}

// Mutants of a file of every kind of variable, compressed and not: each is
// read whole or refused with an error; nothing else escapes (under the
// sanitizers, no read goes beyond what the reader holds). Mutants that keep
// every value (renamed, padded anew, packed otherwise) read to the values
// written: a mutant read to other values is seen.
TEST_F(MatFileTest, MutantsAreReadWholeOrRefused) {
    Eigen::SparseMatrix<double> sp(6, 4);
    sp.insert(1, 0) = 2;
    sp.insert(5, 3) = -1;
    sp.makeCompressed();
    MatStruct rec;
    rec.set("lam", 0.3);
    rec.set("name", "Wenner ä");
    rec.set("grid", MatValue::row({0, 1, 2.5}));
    MatStructArray recs{{rec, rec}};
    const MatValue texts = MatValue::textList({"CHI^2 = 1.2", ""}), record(rec), records(recs), sparse(sp);
    const Eigen::MatrixXd dense = Eigen::MatrixXd::Random(4, 3);
    std::vector<MatOut> vars{{"FOR", record}, {"mess", texts}, {"Ssp", sparse}, {"runs", records}, {"S", dense}};
    vars.back().compressed = false;
    const std::string seed = path("seed.mat");
    writeMat(seed, vars);
    std::string bytes;
    {
        std::ifstream in(seed, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string file = path("mutant.mat");
    mutate::Mutator mutator(53);
    int read = 0, refused = 0;
    for (int k = 0; k < 400; ++k) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << mutator.mutate(bytes);
        for (const bool named : {false, true}) {
            try {
                named ? readMat(file, {"S", "FOR", "runs"}) : readMat(file);
                ++read;
            } catch (const FileError& e) {
                EXPECT_EQ(std::string(e.what()).rfind(file + ": ", 0), 0u) << e.what();
                ++refused;
            } catch (const std::exception& e) {
                ADD_FAILURE() << "mutant " << k << ": " << e.what();
            }
        }
    }
    // Most mutants damage the layout; some change only values.
    EXPECT_GT(refused, 400);
    EXPECT_GT(read, 0);

    MatVars written;
    for (const MatOut& v : vars) written.set(v.name, v.name == "S" ? MatValue(dense) : *std::get<const MatValue*>(v.what));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(readMat(file).all(), written.all()) << "the file the mutants come from";
    for (int k = 0; k < 200; ++k) {
        mutate::Renames renamed;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << mutator.keepValues(bytes, renamed);
        MatVars expected;
        for (const auto& [name, value] : written.all()) {
            std::string now = name;
            for (const auto& [was, becomes] : renamed)
                if (was == name) now = becomes;
            expected.set(now, value);
        }
        try {
            const MatVars in = readMat(file);
            EXPECT_EQ(in.all(), expected.all()) << "mutant " << k << " that keeps every value";
        } catch (const Error& e) {
            ADD_FAILURE() << "mutant " << k << " that keeps every value: " << e.what();
        }
    }
}

// Where /proc is not mounted a MAT file is staged in $TMPDIR: where that
// folder's disk fills up, the write is refused naming the folder with the
// system's reason, the old file kept and nothing left in $TMPDIR; where the
// output's own disk fills up, the output alone is named, as with /proc.
TEST_F(MatFileTest, AStagingFolderThatFillsUpIsNamed) {
    constexpr std::size_t kDisk = 16 << 10;
    Eigen::MatrixXd noise(100, 100);  // 80 KB
    for (Eigen::Index i = 0; i < noise.size(); ++i) noise.data()[i] = std::sin(1.7 * double(i * i) + 0.3);
    const MatValue before = MatValue::row({1, 2}), after(noise);
    struct Case {
        const char* what;
        bool stagingFull;  // else the output's disk is the small one
        bool filled;       // the small disk filled before the write
        const char* reason;  // where the write is refused, {0} the staging folder
        const char* left;    // in the staging folder afterwards
    };
    const Case cases[] = {
        {"a staging folder of 16 KiB", true, false, "no copy can be staged in {0}: No space left on device", ""},
        {"a full staging folder", true, true, "no copy can be staged in {0}: No space left on device", "fill"},
        {"an output's disk of 16 KiB", false, false, "No space left on device", ""},
    };
    std::string notMade;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* folder : {"staging", "disk"}) {
            fs::remove_all(path(folder));
            fs::create_directory(path(folder));
        }
        const std::string staging = path("staging"), file = path("disk/model.mat");
        const testing::ChildOutcome o = testing::runInChild([&] {
            const std::string small = c.stagingFull ? staging : path("disk");
            if (std::string why = testing::mountOwnTmpfs(small, kDisk, false); !why.empty()) return "not made: " + why;
            if (std::string why = testing::withoutProc(); !why.empty()) return "not made: " + why;
            setenv("TMPDIR", staging.c_str(), 1);
            writeMat(file, {{"M", before}});
            const std::string kept = testing::slurp(file);
            if (c.filled) {
                std::ofstream fill(small + "/fill", std::ios::binary);
                const std::string block(512, 'x');
                while (fill.write(block.data(), std::streamsize(block.size())) && fill.flush()) {
                }
            }
            const std::string said = errorText([&] { writeMat(file, {{"noise", after}}); });
            std::string left;
            for (const auto& e : fs::recursive_directory_iterator(staging))
                left += (left.empty() ? "" : " ") + e.path().lexically_relative(staging).string();
            std::string beside;
            for (const auto& e : fs::directory_iterator(path("disk")))
                beside += (beside.empty() ? "" : " ") + e.path().filename().string();
            return said + "; " + (testing::slurp(file) == kept ? "kept" : "changed") + "; left: " + left +
                   "; beside: " + beside;
        });
        if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
            notMade = o.text;
            continue;
        }
        EXPECT_EQ(o.status, 0) << "ended by signal " << o.signal;
        const std::string reason = fmt::format(fmt::runtime(c.reason), staging);
        EXPECT_EQ(o.text, file + ": could not be written whole (" + reason + "); kept; left: " + c.left +
                              "; beside: model.mat" + (c.filled && !c.stagingFull ? " fill" : ""));
    }
    if (!notMade.empty()) GTEST_SKIP() << "a small disk without /proc cannot be made here (" << notMade << ")";
}

// A file named in a folder a FolderHold holds is read in that folder, wherever
// the folder's name leads by the time it is read (another folder's file of
// that name holds other values): every kind, by each of its readers, with
// /proc and without.
TEST_F(MatFileTest, AFileInAHeldFolderIsReadThereWhereverItsNameLeads) {
    const std::string w = path("w"), other = path("other"), moved = path("moved");
    struct Kind {
        const char* what;
        std::function<bool(const std::string& level5, const std::string& to)> make;
    } kinds[] = {
        {"level 5", [](const std::string& from, const std::string& to) { return fs::copy_file(from, to); }},
        {"level 4", [](const std::string& from, const std::string& to) { return testing::copyToMat4(from, to); }},
        {"v7.3", [](const std::string& from, const std::string& to) { return testing::copyToMat73(from, to, true); }},
    };
    std::string notMade;
    for (const Kind& kind : kinds) {
        for (const bool proc : {true, false}) {
            SCOPED_TRACE(std::string(kind.what) + (proc ? ", with /proc" : ", without /proc"));
            // Read by a child of its own, under an address-space limit.
            if (!proc && kind.what != std::string("level 5") && !testing::systemAllocator()) {
                notMade = "a sanitizer's allocator serves this build: it reserves more address space than the "
                          "reading child may map where /proc does not tell what the program holds";
                continue;
            }
            for (const std::string& folder : {w, other, moved}) fs::remove_all(folder);
            for (const auto& [folder, first] : {std::pair{w, 1.0}, std::pair{other, 3.0}}) {
                fs::create_directory(folder);
                const std::string level5 = path("level5.mat");
                const MatValue a(Eigen::MatrixXd{{first, first + 1}});
                writeMat(level5, {{"a", a}});
                ASSERT_TRUE(kind.make(level5, folder + "/x.mat"));
                fs::remove(level5);
            }
            const std::string file = w + "/x.mat";
            const testing::ChildOutcome o = testing::runInChild([&] {
                if (!proc) {
                    if (std::string why = testing::withoutProc(); !why.empty()) return "not made: " + why;
                }
                const FolderHold hold(file);
                if (fs::rename(w, moved), symlink(other.c_str(), w.c_str()) != 0) return std::string("not swapped");
                auto values = [](const MatVars& vars) {
                    const Eigen::MatrixXd& a = *vars.get("a").value().dense();
                    return fmt::format("{} {}", a(0, 0), a(0, 1));
                };
                return values(readMat(file)) + "; " + values(readMat(file, {"a"}));
            });
            if (o.status == 0 && o.text.rfind("not made: ", 0) == 0) {
                notMade = o.text;
                continue;
            }
            EXPECT_EQ(o.status, 0) << o.text;
            EXPECT_EQ(o.text, "1 2; 1 2");
        }
    }
    if (!notMade.empty()) GTEST_SKIP() << "the cases without /proc cannot be made here (" << notMade << ")";
}

// A sensitivity of hundreds of megabytes goes into the variables of a cache
// file: adding the variables after it, or fields and list items after a
// large one, must move the stored matrices, not copy them.
TEST(MatValues, ContainersGrowWithoutCopyingTheirMatrices) {
    Eigen::SparseMatrix<double> sp(50, 40);
    sp.insert(3, 4) = 1.5;
    sp.makeCompressed();

    MatVars vars;
    vars.set("S", MatValue(Eigen::MatrixXd::Ones(300, 200)));
    vars.set("Ssp", MatValue(sp));
    const double* dense = vars.get("S").value().dense()->data();
    const double* sparse = vars.get("Ssp").value().sparse()->valuePtr();
    MatStruct rec;
    rec.set("S", MatValue(Eigen::MatrixXd::Ones(300, 200)));
    const double* field = rec.find("S")->dense()->data();
    MatList list;
    list.emplace_back(Eigen::MatrixXd::Ones(300, 200));
    const double* item = list[0].dense()->data();
    // Checked after every step: a freed copy's address may come back later.
    for (int i = 0; i < 20; ++i) {
        vars.set("v" + std::to_string(i), double(i));
        rec.set("f" + std::to_string(i), double(i));
        list.emplace_back(double(i));
        ASSERT_EQ(vars.get("S").value().dense()->data(), dense) << i;
        ASSERT_EQ(vars.get("Ssp").value().sparse()->valuePtr(), sparse) << i;
        ASSERT_EQ(rec.find("S")->dense()->data(), field) << i;
        ASSERT_EQ(list[0].dense()->data(), item) << i;
    }
    EXPECT_EQ(vars.get("Ssp").sparse().coeff(3, 4), 1.5);

    // Taken out whole, the variable gone from the list.
    const std::optional<MatValue> taken = vars.take("S");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->dense()->data(), dense);
    EXPECT_FALSE(vars.has("S"));
    EXPECT_EQ(vars.size(), 21u);
    EXPECT_FALSE(vars.take("S"));

    // A moved-from value is left usable.
    MatValue from(sp), to(Eigen::MatrixXd::Ones(2, 2));
    to = std::move(from);
    ASSERT_NE(to.sparse(), nullptr);
    EXPECT_EQ(to.sparse()->coeff(3, 4), 1.5);
    from = MatValue(2.0);
    EXPECT_EQ(from.dense()->coeff(0, 0), 2.0);
}

}  // namespace
}  // namespace veld
