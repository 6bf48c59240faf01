#pragma once
// Checks the readers share: which values the arithmetic after reading can
// take, and positions, which are refused with the file and line they come
// from when the model grid cannot hold them.
#include <array>
#include <fmt/printf.h>
#include <string>
#include <vector>

#include "data/dataset.hpp"

namespace veld::fileio {

// Measured values (apparent resistivity, resistance, error, IP, current,
// voltage) and geometric factors that usableValue refuses (not finite, or
// finite but beyond what the arithmetic takes) are kept: such a value costs
// its datum, which the programs leave out after reading. Rules that look at
// the values as a whole (units, error shifts, reported ranges) look at the
// usable ones only. What places a datum is checked here.

// Smallest and largest value of v that usableValue takes; both NaN when it
// has none.
std::array<double, 2> usableRange(const Eigen::VectorXd& v);

// Positions a file may give (electrode coordinates, distances, topography),
// m: finite and at most this far from 0. The grids place positions to the
// millimetre, and a double holds every millimetre up to 2^53 mm (9.007e12 m);
// squares of distances stay far from overflow. Lines that lie within it but
// spread too far for a grid are refused by the grid's own limits.
inline constexpr double kMaxPosition = 9e12;

// Finite and no farther than kMaxPosition from 0.
bool usablePosition(double v);

// The FileError for a position v that is not usable, naming file and line (no
// line when 0); what names the position in the message ("the position of C1").
[[noreturn]] void refusePosition(const std::string& file, long line, double v, const std::string& what);

// refusePosition unless v is usable; what (a printf format with args) is
// only written out for a refusal.
template <typename... Args>
void requirePosition(const std::string& file, long line, double v, const char* what, const Args&... args) {
    if (!usablePosition(v)) refusePosition(file, line, v, fmt::sprintf(what, args...));
}

// A resistivity a model may hold: positive, and a value usableValue takes.
bool usableResistivity(double v);

// Why a model cannot hold v: "the resistivity 0 Ohmm is not a positive number
// from 1e-50 to 1e+50 Ohmm".
std::string resistivityRefusal(double v);

// Every electrode position (all columns of N.elec) must be such a position.
// elecLines holds the file line of every electrode row; when it is empty, the
// line of the first datum that uses the electrode is named (from dataLines).
void requirePositions(const std::string& file, const DataSet& N, const std::vector<long>& elecLines,
                      const std::vector<long>& dataLines);

}  // namespace veld::fileio
