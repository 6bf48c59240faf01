// Sounding lists (.s2d): VES files placed along a line and combined.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fmt/printf.h>

#include "data/abmn2n.hpp"
#include "data/combdata2d.hpp"
#include "data/delmeasurement.hpp"
#include "fileio/datacheck.hpp"
#include "fileio/datafiles.hpp"
#include "fileio/geometry.hpp"
#include "fileio/textfile.hpp"

namespace veld {
namespace {

// The search resumes at the place of the last removal, so repeated endings go too: "a.ves.ves"
// becomes "a".
std::string withoutVes(std::string s) {
    for (auto p = s.find(".ves"); p != std::string::npos; p = s.find(".ves", p)) s.erase(p, 4);
    return s;
}

void print(const std::string& s) {
    std::fputs(s.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

// Each list entry is read as a sounding centred on zero, given electrodes, moved to its x position
// and merged into N. Lists kept in parallel record the curve, position, name and data numbers of
// each sounding taken in.
DataSet readsnd2d(const std::string& filename) {
    namespace fs = std::filesystem;
    const fileio::TextFile f(filename);
    if (!f.ok()) throw FileError(filename, "Could not open file!");
    const fs::path folder = fs::path(filename).parent_path();

    DataSet N;
    std::vector<Eigen::MatrixXd> eind;
    std::vector<double> pos;
    std::vector<std::string> names;
    std::vector<Eigen::VectorXi> nr;
    // An exception ends the reading of the list, but its message is printed and the soundings
    // merged so far are kept. A missing VES file is milder: that entry is skipped and the loop
    // goes on. The function throws after the loop if nothing was read.
    try {
        for (std::size_t li = 0; li < f.lineCount(); ++li) {
            const auto words = fileio::splitWords(fileio::destrip(f.line(li)), false);
            if (words.empty()) continue;
            const long lineNo = static_cast<long>(li) + 1;
            const std::string name(words[0]);
            const auto x0 = words.size() > 1 ? fileio::parseNumber(words[1]) : std::nullopt;
            if (!x0) throw FileError(filename, lineNo, "an entry needs a VES file name and its x position");
            fileio::requirePosition(filename, lineNo, *x0, "the x position of the sounding");
            double type = 0;
            if (words.size() > 2) {
                const auto t = fileio::parseNumber(words[2]);
                if (!t) throw FileError(filename, lineNo, "the sounding type is not a number");
                type = *t;
            }
            print(fmt::sprintf("Sounding %s at x=%.1fm\n", name, *x0));
            const std::string vesfile = (folder / name).string();
            std::error_code ec;
            if (!fs::is_regular_file(vesfile, ec)) {
                print(fmt::sprintf("VES file %s does not exist!\n", name));
                continue;
            }
            const Eigen::MatrixXd ves = readvesfile(vesfile);
            const Eigen::VectorXd ab = ves.col(0), mn = ves.col(1);
            // The columns hold half distances, so A and B lie at -ab and +ab, M and N at -mn and
            // +mn.
            DataSet S = abmn2n(-ab, ab, -mn, mn);
            // Type 2 drops B by setting its number to 0. Type 1 keeps the right-hand current
            // electrode as A and swaps M and N, which gives the mirror image of type 2. Other
            // values leave all four electrodes in use.
            if (type == 2) {
                S.b.setZero();
            } else if (type == 1) {
                S.a = S.b;
                S.b.setZero();
                std::swap(S.m, S.n);
            }
            // The shift comes after the symmetric layout is built: with x0 = 100 and a half
            // distance of 10, A and B end up at 90 and 110.
            S.elec.col(0).array() += *x0;
            S.elec.col(1).setZero();
            S.r = ves.col(2);
            // The count must be taken before N is replaced. With 12 data present and 8 new ones,
            // the sounding gets the numbers 13 to 20.
            const auto before = static_cast<int>(N.size());
            DataSet C = eind.empty() ? S : combdata2d(N, S);
            N = std::move(C);
            nr.push_back(Eigen::VectorXi::LinSpaced(S.size(), before + 1, before + static_cast<int>(S.size())));
            Eigen::MatrixXd e(ves.rows(), 2);
            e << ves.col(0), ves.col(2);
            eind.push_back(e);
            names.push_back(withoutVes(name));
            pos.push_back(*x0);
        }
    } catch (const std::exception& e) {
        print(std::string(e.what()) + "\n");
    }
    if (eind.empty()) throw FileError(filename, "no sounding could be read");
    N.k = fileio::konf(N);
    N = deldeadelecs(N);
    // The result of deldeadelecs replaces N as a whole, so the lists are attached after it and do
    // not depend on what it carries over.
    N.eind = std::move(eind);
    N.pos = Eigen::Map<const Eigen::VectorXd>(pos.data(), static_cast<Eigen::Index>(pos.size()));
    N.names = std::move(names);
    N.nr = std::move(nr);
    return N;
}

}  // namespace veld
