#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fileio/datafiles.hpp"
#include "helpers.hpp"

namespace veld {
namespace {

using testing::expectFileErrors;
using testing::slurp;

// The text with the first occurrence of `from` replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
    const auto p = text.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) text.replace(p, from.size(), to);
    return text;
}

const std::string kFourElectrodes = "4\n0 0\n1 0\n2 0\n3 0\n";

TEST(NonFiniteValues, UnifiedFileColumnsNameTheLine) {
    const std::string fixed = kFourElectrodes + "2\n1 4 2 3 100\n1 4 2 3 NaN\n0\n";
    const std::string head = kFourElectrodes + "2\n# a b m n rhoa r err ip i/mA u/mV k\n";
    const std::string good = "1 4 2 3 100 8 0.03 1 100 800 12.57\n";
    auto second = [&](const std::string& from, const std::string& to) { return head + good + with(good, from, to); };
    const std::string cases[] = {second(" 100 8 ", " -inf 8 "), second(" 8 0.03", " Inf 0.03"),
                                 second("0.03", "nan"),          second(" 1 100 ", " NaN 100 "),
                                 second(" 100 800", " inf 800"), second("800", "-Inf"),
                                 second("12.57", "NaN")};
    expectFileErrors([](const std::string& p) { return readinv2dfile(p); }, "bad.dat",
                     {{fixed.c_str(), 8, "the apparent resistivity is NaN, not a finite number"},
                      {cases[0].c_str(), 9, "the apparent resistivity is -Inf"},
                      {cases[1].c_str(), 9, "the resistance is Inf"},
                      {cases[2].c_str(), 9, "the error is NaN"},
                      {cases[3].c_str(), 9, "the IP value is NaN"},
                      {cases[4].c_str(), 9, "the current is Inf"},
                      {cases[5].c_str(), 9, "the voltage is -Inf"},
                      {cases[6].c_str(), 9, "the geometric factor is NaN"}});
}

TEST(NonFiniteValues, Res2dinvValuesAndPositionsThatOverflowWhenRounded) {
    const std::string general = slurp(std::string(VELD_TEST_DATA) + "/files/res_general.dat");
    const std::string value = with(general, "3 0 100", "3 0 NaN");
    const std::string deep = with(general, "4 0 0 1 0 2 0", "4 0 0 1 0 2 1e308");
    const std::string wide = with(general, "4 0 0 1 0", "4 0 0 1.7e308 0");
    expectFileErrors(readres2dinvfile, "bad.dat",
                     {{value.c_str(), 10, "the apparent resistivity is NaN"},
                      {deep.c_str(), 10, "electrode positions must be finite numbers"},
                      {wide.c_str(), 10, "electrode positions must be finite numbers"}});
}

TEST(NonFiniteValues, InstrumentAndTableReaders) {
    auto raw = [](const std::string& p) { return read2drawfile(p, {1, 1, 2, 3, 4, 5}); };
    expectFileErrors(raw, "raw.txt",
                     {{"A B M N R\n0 3 1 2 100\n0 3 1 2 -Inf\n", 3, "the apparent resistivity is -Inf"},
                      {"A B M N R\n0 3 1 2 100\n0 3 nan 2 100\n", 3, "electrode positions must be finite"}});

    const std::string amp = slurp(std::string(VELD_TEST_DATA) + "/abem/line.amp");
    const std::string ampR = with(amp, "25.13 0.4", "NaN 0.4"), ampI = with(amp, "1.5 1 4 2 3 100", "1.5 1 4 2 3 inf");
    const auto ampLine = static_cast<long>(std::count(amp.begin(), amp.begin() + amp.find("25.13 0.4"), '\n') + 1);
    expectFileErrors(readampfile, "bad.amp",
                     {{ampR.c_str(), ampLine, "the apparent resistivity is NaN"},
                      {ampI.c_str(), ampLine, "the current is Inf"}});

    const std::string rec = "1,U,d,t,0.5,2,200,3.1,Ohm-m,0,0,0,3,0,0,1,0,0,2,0,0\n";
    const std::string stg = "Sting\nRecords: 2\nUnit\n" + rec + with(rec, "3.1", "NaN");
    const std::string stgI = "Sting\nRecords: 2\nUnit\n" + rec + with(rec, "200", "-inf");
    expectFileErrors(readstgfile, "bad.stg",
                     {{stg.c_str(), 5, "the apparent resistivity is NaN"}, {stgI.c_str(), 5, "the current is -Inf"}});

    expectFileErrors(readflwfile, "bad.flw",
                     {{"\n1 4 2 3 WN 100 5 50 1\n1 4 2 3 WN 100 5 NaN 1\n", 3, "the apparent resistivity is NaN"},
                      {"IP present: 1\n\n1 4 2 3 WN 100 5 50 1 inf 1\n", 3, "the IP value is Inf"}});

    const std::string tx0 = "* Electrode start (m) : 0\n* Electrode separation (m) : 1\n* Electrode last num : 4\n"
                            "#    A\nunits\n1 1 4 2 3 10 10 1 0 0 0 1 1\n2 1 4 2 3 NaN 10 1 0 0 0 1 1\n";
    expectFileErrors([](const std::string& p) { return readtx0file(p); }, "bad.tx0", {{tx0.c_str(), 7, "the current is NaN"}});

    expectFileErrors(readresecsfile, "bad.txt",
                     {{"C1_X C1_Y C1_Z P1_X P1_Y P1_Z P2_X P2_Y P2_Z Extra I U\n0 2 0 1 2 0 2 2 0 7 inf 250\n", 2,
                       "the current is Inf"}});

    expectFileErrors(readvesfile, "bad.ves",
                     {{"AB/2 MN/2 rhoa\n1 0.5 100\n2 0.5 NaN\n", 3, "the apparent resistivity is NaN"},
                      {"AB/2 MN/2 rhoa\n1 0.5 100\n-inf 0.5 100\n", 3, "the AB/2 distance is -Inf"}});
}

}  // namespace
}  // namespace veld
