#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "fileio/datafiles.hpp"
#include "helpers.hpp"

namespace veld {
namespace {

using testing::CaptureMessages;
using testing::expectFileErrors;
using testing::slurp;
using testing::TempDir;

// The text with the first occurrence of `from` replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
    const auto p = text.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) text.replace(p, from.size(), to);
    return text;
}

const std::string kFourElectrodes = "4\n0 0\n1 0\n2 0\n3 0\n";

double at(const std::optional<Eigen::VectorXd>& v, Eigen::Index d) { return v && d < v->size() ? (*v)(d) : 0.0; }

// Formerly every reader refused a file holding one such value; now the value
// is kept, and reading and the batch program leave its datum out.
TEST(NonFiniteValues, MeasuredValuesAreKeptInsteadOfRefusingTheFile) {
    using Read = std::function<DataSet(const std::string&)>;
    const Read unified = [](const std::string& p) { return readinv2dfile(p); };
    const Read raw = [](const std::string& p) { return read2drawfile(p, {1, 1, 2, 3, 4, 5}); };
    const Read tx0 = [](const std::string& p) { return readtx0file(p); };
    const Read ves = [](const std::string& p) {
        DataSet N;
        N.r = readvesfile(p).col(2);
        return N;
    };

    const std::string fixed = kFourElectrodes + "2\n1 4 2 3 100\n1 4 2 3 NaN\n0\n";
    const std::string head = kFourElectrodes + "2\n# a b m n rhoa r err ip i/mA u/mV\n";
    const std::string good = "1 4 2 3 100 8 0.03 1 100 800\n";
    auto second = [&](const std::string& from, const std::string& to) { return head + good + with(good, from, to); };
    const std::string kFactors = kFourElectrodes + "2\n# a b m n rhoa k\n1 4 2 3 100 12.57\n1 4 2 3 100 NaN\n";
    const std::string general = slurp(std::string(VELD_TEST_DATA) + "/files/res_general.dat");
    const std::string amp = slurp(std::string(VELD_TEST_DATA) + "/abem/line.amp");
    const std::string rec = "1,U,d,t,0.5,2,200,3.1,Ohm-m,0,0,0,3,0,0,1,0,0,2,0,0\n";
    const std::string stg = "Sting\nRecords: 2\nUnit\n" + rec;
    const std::string lipp = "* Electrode start (m) : 0\n* Electrode separation (m) : 1\n* Electrode last num : 4\n"
                             "#    A\nunits\n1 1 4 2 3 10 10 1 0 0 0 1 1\n";

    struct Case {
        const char* name;
        Read read;
        const char* file;
        std::string text;
        std::function<double(const DataSet&)> value;
        double expected;
    };
    const auto r1 = [](const DataSet& N) { return N.r(1); };
    const Case cases[] = {
        {"fixed columns", unified, "f.dat", fixed, r1, NAN},
        {"apparent resistivity", unified, "h.dat", second(" 100 8 ", " -inf 8 "), r1, -INFINITY},
        {"resistance", unified, "h.dat", second(" 8 0.03", " Inf 0.03"), [](const DataSet& N) { return at(N.rho, 1); }, INFINITY},
        {"error", unified, "h.dat", second("0.03", "nan"), [](const DataSet& N) { return at(N.err, 1); }, NAN},
        {"IP", unified, "h.dat", second(" 1 100 ", " NaN 100 "), [](const DataSet& N) { return at(N.ip, 1); }, NAN},
        {"current", unified, "h.dat", second(" 100 800", " inf 800"), [](const DataSet& N) { return at(N.i, 1); }, INFINITY},
        {"voltage", unified, "h.dat", second("800", "-Inf"), [](const DataSet& N) { return at(N.u, 1); }, -INFINITY},
        {"geometric factor", unified, "k.dat", kFactors, [](const DataSet& N) { return N.k(1); }, NAN},
        {"Res2dinv", readres2dinvfile, "g.dat", with(general, "3 0 100", "3 0 NaN"), [](const DataSet& N) { return N.r(0); }, NAN},
        {"raw table", raw, "raw.txt", "A B M N R\n0 3 1 2 100\n0 3 1 2 -Inf\n", r1, -INFINITY},
        {"ABEM value", readampfile, "a.amp", with(amp, "25.13 0.4", "NaN 0.4"), r1, NAN},
        {"ABEM current", readampfile, "a.amp", with(amp, "1.5 1 4 2 3 100", "1.5 1 4 2 3 inf"), [](const DataSet& N) { return at(N.i, 1); }, INFINITY},
        {"Sting", readstgfile, "s.stg", stg + with(rec, "3.1", "NaN"), r1, NAN},
        {"GEOTOM", readflwfile, "g.flw", "\n1 4 2 3 WN 100 5 50 1\n1 4 2 3 WN 100 5 NaN 1\n", r1, NAN},
        {"GEOTOM IP", readflwfile, "g.flw", "IP present: 1\n\n1 4 2 3 WN 100 5 50 1 inf 1\n", [](const DataSet& N) { return at(N.ip, 0); }, INFINITY},
        {"Lippmann", tx0, "l.tx0", lipp + "2 1 4 2 3 NaN 10 1 0 0 0 1 1\n", [](const DataSet& N) { return at(N.i, 1); }, NAN},
        {"RESECS", readresecsfile, "r.txt", "C1_X C1_Y C1_Z P1_X P1_Y P1_Z P2_X P2_Y P2_Z Extra I U\n0 2 0 1 2 0 2 2 0 7 inf 250\n",
         [](const DataSet& N) { return at(N.i, 0); }, INFINITY},
        {"VES", ves, "v.ves", "AB/2 MN/2 rhoa\n1 0.5 100\n2 0.5 NaN\n", r1, NAN},
    };
    TempDir dir;
    CaptureMessages msgs;
    for (const auto& c : cases) {
        try {
            const DataSet N = c.read(dir.write(c.file, c.text));
            const double v = c.value(N);
            if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(v)) << c.name << ": " << v;
            else EXPECT_EQ(v, c.expected) << c.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
    // The Res2dinv reader's value range is that of the finite values.
    EXPECT_NE(std::find(msgs.lines().begin(), msgs.lines().end(), "Mixed Array 3 Datum Points min=50.0,max=70.0"),
              msgs.lines().end());
}

TEST(NonFiniteValues, UnitAndErrorRulesLookAtTheFiniteValues) {
    TempDir dir;
    CaptureMessages msgs;
    // Currents in A up to 5 and one infinite: no mA rule; errors in percent and one NaN.
    const DataSet N = read2dfile(dir.write("u.dat", kFourElectrodes + "2\n#a b m n rhoa err I\n1 4 2 3 100 3 5\n1 4 2 3 100 nan inf\n"));
    EXPECT_DOUBLE_EQ(at(N.i, 0), 5);
    EXPECT_DOUBLE_EQ(at(N.err, 0), 0.03);
    // The ABEM error shift starts from the smallest finite error.
    const std::string amp = slurp(std::string(VELD_TEST_DATA) + "/abem/line.amp");
    const DataSet A = readampfile(dir.write("a.amp", with(amp, "31.42 0.1", "31.42 NaN")));
    EXPECT_TRUE(std::isnan(at(A.err, 0)));
    EXPECT_NEAR(at(A.err, 1), 0.023, 1e-15);  // 0.4 % against the smallest, 0.1 %
    EXPECT_NEAR(at(A.err, 3), 0.02, 1e-15);
}

TEST(NonFiniteValues, PositionsStillNameTheLine) {
    const std::string general = slurp(std::string(VELD_TEST_DATA) + "/files/res_general.dat");
    const std::string deep = with(general, "4 0 0 1 0 2 0", "4 0 0 1 0 2 1e308");
    const std::string wide = with(general, "4 0 0 1 0", "4 0 0 1.7e308 0");
    const std::string endless = with(general, "4 0 0 1 0", "4 0 0 inf 0");
    const std::string bound = " m exceeds 8.98847e+305 m, the largest that positions rounded to 5 mm can hold";
    const std::string deepText = "the electrode position 1e+308" + bound;
    const std::string wideText = "the electrode position 1.7e+308" + bound;
    expectFileErrors(readres2dinvfile, "bad.dat",
                     {{deep.c_str(), 10, deepText.c_str()},
                      {wide.c_str(), 10, wideText.c_str()},
                      {endless.c_str(), 10, "electrode positions must be finite numbers"}});
    // Just inside the bound the position is read.
    TempDir dir;
    const DataSet N = readres2dinvfile(dir.write("far.dat", with(general, "4 0 0 1 0", "4 0 0 8.9e305 0")));
    EXPECT_EQ(N.elec.col(0).maxCoeff(), 8.9e305);

    auto raw = [](const std::string& p) { return read2drawfile(p, {1, 1, 2, 3, 4, 5}); };
    expectFileErrors(raw, "raw.txt", {{"A B M N R\n0 3 1 2 100\n0 3 nan 2 100\n", 3, "electrode positions must be finite"}});

    expectFileErrors(readvesfile, "bad.ves", {{"AB/2 MN/2 rhoa\n1 0.5 100\n-inf 0.5 100\n", 3, "the AB/2 distance is -Inf"}});
}

}  // namespace
}  // namespace veld
