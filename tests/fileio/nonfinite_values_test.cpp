/*
 * Checks how the data file readers treat numbers that are NaN, infinite or too extreme for later
 * arithmetic. Measured values are kept by the reader, and neglectInvalidData then drops just the
 * datum concerned, while an unusable position makes the reader refuse the file with its line
 * number. Most tests are tables: a good text, often a fixture file, has one number swapped by
 * with(), goes through a reader, and the result or message is compared. Rules that look at all the
 * data, such as unit detection and value ranges, must go by the usable values alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "data/delmeasurement.hpp"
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
    // A pattern that no longer occurs is reported as a failure; otherwise a changed fixture would
    // leave the good text in place and the case would test nothing. Only the first match is
    // replaced, so patterns carry neighbouring characters, as in " 100 8 ", to hit the intended
    // column.
    const auto p = text.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) text.replace(p, from.size(), to);
    return text;
}

const std::string kFourElectrodes = "4\n0 0\n1 0\n2 0\n3 0\n";

// An absent or too short quantity gives 0, which fails against the expected NaN or infinity
// instead of reading out of bounds.
double at(const std::optional<Eigen::VectorXd>& v, Eigen::Index d) { return v && d < v->size() ? (*v)(d) : 0.0; }

// Formerly every reader refused a file holding one such value; now the value
// is kept, and reading and the batch program leave its datum out.
TEST(NonFiniteValues, MeasuredValuesAreKeptInsteadOfRefusingTheFile) {
    using Read = std::function<DataSet(const std::string&)>;
    // The lambdas supply further arguments or repack the result, so that readers with different
    // signatures fit one table.
    const Read unified = [](const std::string& p) { return readinv2dfile(p); };
    const Read raw = [](const std::string& p) { return read2drawfile(p, {1, 1, 2, 3, 4, 5}); };
    const Read tx0 = [](const std::string& p) { return readtx0file(p); };
    // readvesfile returns a matrix, not a DataSet; its third column, the apparent resistivity, is
    // put into r so that the case can be checked like the others.
    const Read ves = [](const std::string& p) {
        DataSet N;
        N.r = readvesfile(p).col(2);
        return N;
    };

    const std::string fixed = kFourElectrodes + "2\n1 4 2 3 100\n1 4 2 3 NaN\n0\n";
    const std::string head = kFourElectrodes + "2\n# a b m n rhoa r err ip i/mA u/mV\n";
    const std::string good = "1 4 2 3 100 8 0.03 1 100 800\n";
    // The replacement is made in the second row before the parts are joined, so a pattern cannot
    // hit the header, the electrodes or the first, good row.
    auto second = [&](const std::string& from, const std::string& to) { return head + good + with(good, from, to); };
    const std::string kFactors = kFourElectrodes + "2\n# a b m n rhoa k\n1 4 2 3 100 12.57\n1 4 2 3 100 NaN\n";
    const std::string general = slurp(std::string(VELD_TEST_DATA) + "/files/res_general.dat");
    const std::string amp = slurp(std::string(VELD_TEST_DATA) + "/abem/line.amp");
    const std::string rec = "1,U,d,t,0.5,2,200,3.1,Ohm-m,0,0,0,3,0,0,1,0,0,2,0,0\n";
    // One good record comes with this text; the case appends the altered copy as the second, which
    // is why it looks at index 1.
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
    // The spellings vary on purpose (nan, NaN, inf, Inf, with and without sign), as the readers
    // have to take them all. The index in value points to the altered datum: 1 where a good one
    // precedes it, 0 where the first datum is changed or is the only one.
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
        // Caught inside the loop, so a reader that refuses its file is reported by name and the
        // remaining cases still run.
        try {
            const DataSet N = c.read(dir.write(c.file, c.text));
            const double v = c.value(N);
            // NaN is unequal even to itself and needs its own test; infinities compare normally,
            // sign included.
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

TEST(NonFiniteValues, UnitAndErrorRulesLookAtTheUsableValues) {
    TempDir dir;
    CaptureMessages msgs;
    // Currents in A up to 5 and one infinite: no mA rule; errors in percent and one NaN.
    const DataSet N = read2dfile(dir.write("u.dat", kFourElectrodes + "2\n#a b m n rhoa err I\n1 4 2 3 100 3 5\n1 4 2 3 100 nan inf\n"));
    // If the infinite current counted, the 5 would be taken for mA and become 0.005 A. The error
    // of 3 percent is stored as the fraction 0.03 in spite of the NaN beside it.
    EXPECT_DOUBLE_EQ(at(N.i, 0), 5);
    EXPECT_DOUBLE_EQ(at(N.err, 0), 0.03);
    // A current and a voltage too large for the arithmetic do not make the others mA and mV either.
    const DataSet H = read2dfile(
        dir.write("h.dat", kFourElectrodes + "2\n#a b m n rhoa I U\n1 4 2 3 100 5 0.4\n1 4 2 3 100 1e300 1e299\n"));
    EXPECT_DOUBLE_EQ(at(H.i, 0), 5);
    // Both quantities need the check: 1e299 among the voltages could set off the mV rule just as
    // 1e300 could the mA rule.
    EXPECT_DOUBLE_EQ(at(H.u, 0), 0.4);
    // Nor does an error too small for it stop the percent rule.
    const DataSet E =
        read2dfile(dir.write("e.dat", kFourElectrodes + "2\n#a b m n rhoa err\n1 4 2 3 100 3\n1 4 2 3 100 1e-60\n"));
    EXPECT_DOUBLE_EQ(at(E.err, 0), 0.03);
    // The ABEM error shift starts from the smallest usable error.
    const std::string amp = slurp(std::string(VELD_TEST_DATA) + "/abem/line.amp");
    for (const char* bad : {"NaN", "1e-300"}) {
        const DataSet A = readampfile(dir.write("a.amp", with(amp, "31.42 0.1", std::string("31.42 ") + bad)));
        // The smallest usable error is mapped to 0.02 and the others keep their distance from it:
        // 0.02 + (0.4 - 0.1) / 100 = 0.023. Taking 1e-300 as the smallest would give 0.024 here.
        // The datum at index 3 holds the 0.1 % and so gets 0.02 itself.
        EXPECT_NEAR(at(A.err, 1), 0.023, 1e-15) << bad;  // 0.4 % against the smallest, 0.1 %
        EXPECT_NEAR(at(A.err, 3), 0.02, 1e-15) << bad;
    }
    // The Res2dinv reader's reported range is that of the usable values.
    const std::string general = slurp(std::string(VELD_TEST_DATA) + "/files/res_general.dat");
    // The sink still holds the messages of the files read above; clearing it ensures that the line
    // found below comes from this read.
    msgs.sink.setLines({});
    readres2dinvfile(dir.write("g.dat", with(general, "3 0 100", "3 0 1e308")));
    EXPECT_NE(std::find(msgs.lines().begin(), msgs.lines().end(), "Mixed Array 3 Datum Points min=50.0,max=70.0"),
              msgs.lines().end());
}

// A finite value that the arithmetic after reading cannot take (1e308 makes
// the misfit and the model overflow, 1e-300 the error model) costs its datum
// as Inf does: the reader keeps it, the shared check after reading drops the
// datum with the message naming its quantity, and the other data stay as read.
TEST(NonFiniteValues, ValuesBeyondTheArithmeticCostTheirDatum) {
    using Read = std::function<DataSet(const std::string&)>;
    // All cases go through the general entry point, so recognising the format is exercised along
    // with the reader behind it.
    const Read entry = [](const std::string& p) { return read2dfile(p); };
    const std::string head = kFourElectrodes + "3\n# a b m n rhoa r err ip i/mA u/mV k\n";
    const std::string good = "1 4 2 3 100 8 0.03 1 100 800 12.57\n";
    // The own format with the second of three data changed.
    auto second = [&](const std::string& from, const std::string& to) {
        // The altered datum has a good one on each side, so the check shows that data before and
        // after it survive.
        return head + good + with(good, from, to) + good;
    };
    const std::string general = slurp(std::string(VELD_TEST_DATA) + "/files/res_general.dat");
    const std::string wenner = slurp(std::string(VELD_TEST_DATA) + "/files/res_wenner_err.dat");
    const std::string amp = slurp(std::string(VELD_TEST_DATA) + "/abem/line.amp");
    const std::string stg = slurp(std::string(VELD_TEST_DATA) + "/sting/line_old.stg");
    const std::string lipp =
        "* Electrode start (m) : 0\n* Electrode separation (m) : 1\n* Electrode last num : 4\n"
        "#    A\nunits\n1 1 4 2 3 10 10 1 0 0 0 1 1\n";

    struct Case {
        const char* name;
        Read read;
        const char* file;
        std::string text;
        const char* quantity;  // in the message; nullptr: the datum stays
    };
    // The quantity is the one in which the bad value is noticed, not always the column it was
    // typed in: the geometric factor of 1e300, the Lippmann current of 1e-300 and the RESECS
    // voltage of 1e-320 are all reported as app. res. The two usable cases sit exactly on the
    // bounds 1e50 and 1e-50, which are inclusive. An IP value of 1e308 does not cost the datum at
    // this stage.
    const Case cases[] = {
        {"apparent resistivity", entry, "h.dat", second(" 100 8 ", " 1e308 8 "), "app. res."},
        {"tiny apparent resistivity", entry, "h.dat", second(" 100 8 ", " 1e-300 8 "), "app. res."},
        {"resistance", entry, "h.dat", second(" 8 0.03", " -1e200 0.03"), "resistances"},
        {"error", entry, "h.dat", second("0.03", "1e60"), "errors"},
        {"current", entry, "h.dat", second(" 100 800", " 1e-300 800"), "currents"},
        {"voltage", entry, "h.dat", second("800", "4e-320"), "voltages"},
        {"geometric factor", entry, "h.dat", second("12.57", "1e300"), "app. res."},
        {"largest usable", entry, "h.dat", second(" 100 8 ", " 1e50 8 "), nullptr},
        {"smallest usable", entry, "h.dat", second(" 100 8 ", " 1e-50 8 "), nullptr},
        {"IP (left to the IP inversion)", entry, "h.dat", second(" 1 100 ", " 1e308 100 "), nullptr},
        {"Res2dinv general array", entry, "g.dat", with(general, "3 0 100", "3 0 1e308"), "app. res."},
        {"Res2dinv resistance", entry, "g.dat",
         with(with(general, "Type of measurement (0=app. resistivity,1=resistance)\n0",
                   "Type of measurement (0=app. resistivity,1=resistance)\n1"),
              "1.002 0 3.998 0 70", "1.002 0 3.998 0 -1e300"),
         "app. res."},
        {"Res2dinv Wenner", entry, "w.dat", with(wenner, "14 2 50 1", "14 2 1e-300 1"), "app. res."},
        {"ABEM value", entry, "a.amp", with(amp, "25.13 0.4", "1e308 0.4"), "app. res."},
        {"ABEM current", entry, "a.amp", with(amp, "1.5 1 4 2 3 100", "1.5 1 4 2 3 1e-300"), "currents"},
        {"Sting", entry, "s.stg", with(stg, "2.5133", "1e308"), "app. res."},
        {"GEOTOM", entry, "g.flw", "\n1 4 2 3 WN 100 5 50 1\n1 4 2 3 WN 100 5 1e300 1\n", "app. res."},
        {"Lippmann", entry, "l.tx0", lipp + "2 1 4 2 3 1e-300 10 1 0 0 0 1 1\n", "app. res."},
        {"RESECS", entry, "r.txt",
         "C1_X C1_Y C1_Z P1_X P1_Y P1_Z P2_X P2_Y P2_Z Extra I U\n0 2 0 1 2 0 2 2 0 7 100 250\n"
         "0 2 0 2 2 0 3 2 0 7 100 1e-320\n",
         "app. res."},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureMessages msgs;
        DataSet N;
        try {
            N = c.read(dir.write(c.file, c.text));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            // Without data there is nothing to check, and the messages below would only repeat the
            // failure.
            continue;
        }
        // neglectInvalidData changes N in place, so the comparison below needs a copy of the data
        // as read.
        const DataSet read = N;
        // Whatever the reader reported is removed, so that the exact comparisons below see only
        // the messages of neglectInvalidData.
        msgs.sink.setLines({});
        const Eigen::Index gone = neglectInvalidData(N);
        if (!c.quantity) {
            EXPECT_EQ(gone, 0);
            EXPECT_TRUE(msgs.lines().empty());
            continue;
        }
        EXPECT_EQ(gone, 1);
        // The whole list is compared: one message and no other, so the datum must not be reported
        // a second time under another quantity.
        EXPECT_EQ(msgs.lines(), std::vector<std::string>{std::string("Found invalid (Inf,NaN) ") + c.quantity +
                                                         "! Neglecting 1 data"});
        // The others are kept as read.
        if (N.size() != read.size() - 1) {
            // With a wrong count the walk below would say little, so both sizes are reported and
            // the case ends.
            ADD_FAILURE() << N.size() << " of " << read.size() << " data left";
            continue;
        }
        // Walks through the data as read and moves on in N at each match of r, a and m, so kept
        // reaches N.size() only if the remaining data are unchanged and in their old order. With
        // 100, 1e308, 100 read and 100, 100 left, d = 0 matches, d = 1 does not and d = 2 does,
        // which gives kept = 2.
        Eigen::Index kept = 0;
        for (Eigen::Index d = 0; d < read.size() && kept < N.size(); ++d)
            if (read.r(d) == N.r(kept) && read.a(d) == N.a(kept) && read.m(d) == N.m(kept)) ++kept;
        EXPECT_EQ(kept, N.size());
        // Strict bounds are right here, because the cases exactly on a bound have already left the
        // loop through continue.
        EXPECT_TRUE((N.r.array().abs() < 1e50).all() && (N.r.array().abs() > 1e-50).all()) << N.r.transpose();
    }
}

TEST(NonFiniteValues, PositionsStillNameTheLine) {
    const std::string general = slurp(std::string(VELD_TEST_DATA) + "/files/res_general.dat");
    // The line gives the number of electrodes and then x and z for each, in the order A, B, M, N.
    // The seventh number is therefore the z of M and the fourth the x of B, which is what the
    // messages have to name.
    const std::string deep = with(general, "4 0 0 1 0 2 0", "4 0 0 1 0 2 1e308");
    const std::string wide = with(general, "4 0 0 1 0", "4 0 0 1.7e308 0");
    const std::string endless = with(general, "4 0 0 1 0", "4 0 0 inf 0");
    const std::string bound = " m, more than 9e+12 m from 0: too far for the model grid";
    const std::string deepText = "the z position of electrode M is 1e+308" + bound;
    const std::string wideText = "the x position of electrode B is 1.7e+308" + bound;
    // Each entry holds the file's text, the line to be named and the expected message text.
    expectFileErrors(readres2dinvfile, "bad.dat",
                     {{deep.c_str(), 10, deepText.c_str()},
                      {wide.c_str(), 10, wideText.c_str()},
                      {endless.c_str(), 10, "the x position of electrode B is Inf, not a finite number"}});
    // At the bound the position is read; beyond it, not.
    TempDir dir;
    // A huge but allowed x must come through unrounded, so the largest electrode position is
    // compared exactly.
    const DataSet N = readres2dinvfile(dir.write("far.dat", with(general, "4 0 0 1 0", "4 0 0 9e12 0")));
    EXPECT_EQ(N.elec.col(0).maxCoeff(), 9e12);
    // The string made by with() is a temporary. Its c_str() stays valid because temporaries live
    // to the end of the full expression, which is the whole call; storing the pointer in a
    // variable first would leave it dangling.
    expectFileErrors(readres2dinvfile, "bad.dat",
                     {{with(general, "4 0 0 1 0", "4 0 0 -9.00001e12 0").c_str(), 10,
                       "the x position of electrode B is -9.00001e+12 m, more than"}});

    auto raw = [](const std::string& p) { return read2drawfile(p, {1, 1, 2, 3, 4, 5}); };
    expectFileErrors(raw, "raw.txt",
                     {{"A B M N R\n0 3 1 2 100\n0 3 nan 2 100\n", 3,
                       "the electrode position in column 3 is NaN, not a finite number"}});

    expectFileErrors(readvesfile, "bad.ves", {{"AB/2 MN/2 rhoa\n1 0.5 100\n-inf 0.5 100\n", 3, "the AB/2 distance is -Inf"}});
}

// A coordinate that is finite but absurd would break the model grid: every
// reader refuses it through the shared check, naming the file and the line
// that gives it.
TEST(NonFiniteValues, AbsurdPositionsAreRefusedNamingTheLine) {
    // Only the common tail of the messages; each reader puts its own name for the position in
    // front. Where a case expects far alone, the name is left open.
    const char* far = " is 1e+300 m, more than 9e+12 m from 0";
    const std::string general = slurp(std::string(VELD_TEST_DATA) + "/files/res_general.dat");
    const std::string wenner = slurp(std::string(VELD_TEST_DATA) + "/files/res_wenner_err.dat");
    const std::string stg = slurp(std::string(VELD_TEST_DATA) + "/sting/line_old.stg");
    const std::string amp = slurp(std::string(VELD_TEST_DATA) + "/abem/line.amp");
    const std::string lippHead =
        "* Electrode start (m) : 0\n* Electrode separation (m) : 1\n* Electrode last num : 4\n";
    const std::string lippTable = "#    A\nunits\n1 1 4 2 3 10 10 1 0 0 0 1 1\n";
    const std::string fixedData = "1\n1 4 2 3 100\n";

    expectFileErrors([](const std::string& p) { return readinv2dfile(p); }, "own.dat",
                     {{("4\n0 0\n1e300 0\n2 0\n3 0\n" + fixedData).c_str(), 3,
                       (std::string("the position of electrode 2") + far).c_str()},
                      {("4\n0 0 0\n1 0 0\n2 1e300 0\n3 0 0\n" + fixedData).c_str(), 4, far},
                      {("4\n0 0 0\n1 0 0\n2 0 1e300\n3 0 0\n" + fixedData).c_str(), 4, far},
                      {(kFourElectrodes + fixedData + "2\n0 0\n3 1e300\n").c_str(), 10,
                       (std::string("the topography point's height") + far).c_str()},
                      // Coordinates within the bound one by one, summed along the ground beyond it.
                      {"3\n0 0 0\n8e12 8e12 0\n-8e12 0 0\n1\n1 3 2 0 100\n", 4, "more than 9e+12 m from 0"}});
    // An electrode position, a spacing and a topography point are tried, as the reader takes
    // coordinates from all three places.
    expectFileErrors(
        readres2dinvfile, "res.dat",
        {{with(general, "2 1.002 0 3.998 0 70", "2 1.002 0 1e300 0 70").c_str(), 12,
          (std::string("the x position of electrode M") + far).c_str()},
         {with(wenner, "14 2 50 1", "14 1e300 50 1").c_str(), 12, "more than 9e+12 m from 0"},
         {with(general, "10 101", "1e300 101").c_str(), 16, (std::string("the topography point's x") + far).c_str()}});
    auto raw = [](const std::string& p) { return read2drawfile(p, {1, 1, 2, 3, 4, 5}); };
    expectFileErrors(raw, "raw.txt", {{"A B M N R\n0 3 1 2 100\n0 1e300 1 2 100\n", 3, far}});
    expectFileErrors(
        readvesfile, "bad.ves",
        {{"AB/2 MN/2 rhoa\n1 0.5 100\n2 1e300 100\n", 3, (std::string("the MN/2 distance") + far).c_str()}});
    expectFileErrors(readstgfile, "bad.stg", {{with(stg, "Ohm-m,0,0,0,3,", "Ohm-m,0,0,0,1e300,").c_str(), 4, far}});
    expectFileErrors(readampfile, "bad.amp",
                     {{with(amp, "4.5 4 7 5 6", "4.5 4 7 1e300 6").c_str(), 12,
                       (std::string("electrode position 5") + far).c_str()}});
    expectFileErrors(readflwfile, "bad.flw",
                     {{"Spacing: 1e300\n\n1 4 2 3 WN 100 5 50 1\n", 1, far},
                      // Spacing and start within the bound, the line beyond it.
                      {"Spacing: 1e10\nFirst El: 8e12\n\n1 400 2 3 WN 100 5 50 1\n", 1, "more than 9e+12 m from 0"}});
    auto tx0 = [](const std::string& p) { return readtx0file(p); };
    expectFileErrors(tx0, "bad.tx0",
                     {{("* Electrode separation (m) : 1e300\n" + lippTable).c_str(), 1,
                       (std::string("the electrode separation") + far).c_str()},
                      {(lippHead + "* Electrode [2] position x y z in m: 1 1e300 0\n" + lippTable).c_str(), 4,
                       (std::string("coordinate 2 of electrode 2") + far).c_str()}});
    expectFileErrors(readresecsfile, "bad.txt",
                     {{"C1_X C1_Y C1_Z P1_X P1_Y P1_Z P2_X P2_Y P2_Z Extra I U\n0 2 0 1 2 0 2 2 0 7 100 250\n"
                       "0 2 0 2 1e300 0 3 2 0 7 200 100\n",
                       3, (std::string("the y position of P1") + far).c_str()}});
}

}  // namespace
}  // namespace veld
