#pragma once
// Data files: the read entry with its format probe, the readers of the own
// unified format, of Res2dinv files and of raw column tables, and the writers.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "data/dataset.hpp"

namespace veld {

namespace fileio {
class TextFile;
}

// The user cancelled a question the read needed (or nobody could answer it).
class Cancelled : public Error {
public:
    using Error::Error;
};

// Answers the input dialogs of the read entry. nullopt means Cancel.
class Prompter {
public:
    virtual ~Prompter() = default;
    virtual std::optional<std::string> inputdlg(const std::string& prompt, const std::string& title,
                                                const std::string& defaultAnswer) = 0;
};

// Unified data file (.dat, .ohm). iscirc: closed ring, positions kept as read
// and no factors computed.
DataSet readinv2dfile(const std::string& fname, bool iscirc = false);
// The same, from the lines of a file read whole.
DataSet readinv2dlines(const fileio::TextFile& f, bool iscirc = false);

// Res2dinv data file: array types 1-7, 11 and 12.
DataSet readres2dinvfile(const std::string& datafile);
// The same, from the lines of a file read whole.
DataSet readres2dinvlines(const fileio::TextFile& f);

// Raw numeric table; fmt = header lines, columns of A, B, M, N positions and
// of the apparent resistivity (B or N column <= 0: absent).
DataSet read2drawfile(const std::string& datafile,
                      const std::vector<double>& fmt = {1, 1, 3, 5, 7, 12});

// Format code by content: 0 unknown/unreadable, 1 Res2dinv, 2 unified,
// 3 raw table, 4 RESECS export.
int check2dfile(const std::string& fname);
// The same, from the lines of a file read whole (0: it could not be read).
int check2dlines(const fileio::TextFile& f);

// The read entry of the interactive program: reader by extension or probe,
// the unit rule of unified files, and data without A rewritten. Questions go
// to the prompter; without one they count as cancelled (error Cancelled).
// An unknown format gives an empty data set.
DataSet read2dfile(const std::string& datfile, Prompter* prompter = nullptr);

// The read entry of the batch program: unified and Res2dinv files only,
// the file read once.
DataSet read2dfileBatch(const std::string& datfile);

// Unified data file writer; maxi false writes the bare layout.
void saveinv2dfile(const std::string& fname, const DataSet& N, bool maxi = true,
                   const std::string& eltoken = "# x z");

// Res2dinv general-array writer; field defaults to N.r, IP written only when
// ipfield has as many entries as field.
void saveres2dinvfile(const std::string& outfile, const DataSet& N,
                      const std::optional<Eigen::VectorXd>& field = std::nullopt,
                      const std::optional<Eigen::VectorXd>& ipfield = std::nullopt);

// Readers of instrument formats, chosen by extension in read2dfile.
DataSet readampfile(const std::string& filename);
DataSet readstgfile(const std::string& fname);
DataSet readflwfile(const std::string& filename);
DataSet readtx0file(const std::string& filename);
// Also gives the distinct frequencies of the file, ascending.
DataSet readtx0file(const std::string& filename, Eigen::VectorXd& ff);
DataSet readsnd2d(const std::string& filename);
DataSet readresecsfile(const std::string& filename);

// One sounding: columns AB/2, MN/2 and apparent resistivity, one row per datum.
Eigen::MatrixXd readvesfile(const std::string& vesfile);

}  // namespace veld
