// Truncated and mutated instrument files: every read either gives a data set
// whose columns fit together or fails with the suite's own error.
#include <gtest/gtest.h>

#include <filesystem>

#include "fileio/datafiles.hpp"
#include "helpers.hpp"

namespace veld {
namespace {

using testing::CaptureMessages;
using testing::TempDir;

// Answers each question with "1", so that a file with several profiles is read without waiting for
// a user.
struct FirstProfile : Prompter {
    std::optional<std::string> inputdlg(const std::string&, const std::string&, const std::string&) override {
        return "1";
    }
};

// Empty string: consistent.
std::string inconsistency(const DataSet& N) {
    const Eigen::Index nd = N.a.size(), ne = N.elec.rows();
    if (nd == 0) return "no data";
    for (const Eigen::VectorXi* v : {&N.a, &N.b, &N.m, &N.n}) {
        if (v->size() != nd) return "electrode columns differ in length";
        // Electrode numbers count from 1 and 0 stands for an absent electrode, so both 0 and ne
        // are valid.
        if (v->size() > 0 && (v->minCoeff() < 0 || v->maxCoeff() > ne)) return "electrode number outside the table";
    }
    // r may be missing altogether and k may be a single value for all data; other lengths do not
    // fit the electrode columns.
    if (N.r.size() != nd && N.r.size() != 0) return "r";
    if (N.k.size() != nd && N.k.size() != 1) return "k";
    // An optional column that is not set passes; one that is set needs a value for each datum.
    for (const auto* o : {&N.rho, &N.err, &N.ip, &N.i, &N.u, &N.iperr})
        if (*o && (*o)->size() != nd) return "optional column";
    for (const auto* o : {&N.allip, &N.allrho})
        if (*o && (*o)->rows() != nd) return "allip/allrho";
    return {};
}

// entry is the file handed to the reader; others are its companions, which must lie in the same
// folder to be found.
struct FileSet {
    const char* folder;
    const char* entry;
    std::vector<const char*> others;
};

// For each position the text is cut there, its character replaced by up to six others, and the
// character deleted; then each line that ends in a newline is doubled. "1\n" gives 8 texts for
// position 0, 7 for position 1 and one doubled line, 16 in all.
std::vector<std::string> mutations(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t p = 0; p < text.size(); ++p) {
        out.push_back(text.substr(0, p));
        for (char c : {'9', '-', ',', 'x', '\n', '#'}) {
            // Replacing a character by itself would only give the intact file again.
            if (text[p] == c) continue;
            std::string m = text;
            m[p] = c;
            out.push_back(std::move(m));
        }
        std::string d = text;
        d.erase(p, 1);
        out.push_back(std::move(d));
    }
    // Whole lines doubled.
    for (std::size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1)
        out.push_back(text.substr(0, e + 1) + text.substr(s));
    return out;
}

TEST(InstrumentReaders, TruncatedAndMutatedFilesFailCleanly) {
    const FileSet sets[] = {
        {"sting", "line_old.stg", {}},
        {"sting", "line_new.stg", {"line_new.trn"}},
        {"geotom", "line.flw", {}},
        {"geotom", "ip.flw", {}},
        {"abem", "line.amp", {}},
        {"abem", "pole.amp", {}},
        {"lippmann", "backwards.tx0", {}},
        {"lippmann", "multi.tx0", {}},
        {"resecs", "grid.txt", {}},
        {"resecs", "pole.txt", {}},
        {"soundings", "line.s2d", {"north.ves", "east.VES", "south.ves"}},
    };
    CaptureMessages msgs;
    FirstProfile prompter;
    int failures = 0;
    std::vector<std::string> reports;  // stdout is captured while reading
    ::testing::internal::CaptureStdout();
    for (const auto& set : sets) {
        TempDir dir;
        std::vector<std::string> files = {set.entry};
        files.insert(files.end(), set.others.begin(), set.others.end());
        for (const auto& f : files)
            std::filesystem::copy_file(std::string(VELD_TEST_DATA) + "/" + set.folder + "/" + f, dir.file(f));
        // The entry is read even while a companion is being mutated, so damage in a companion is
        // met the way a user would meet it.
        const std::string entry = dir.file(set.entry);
        for (const auto& f : files) {
            const std::string original = testing::slurp(dir.file(f));
            for (const auto& text : mutations(original)) {
                dir.write(f, text);
                std::string bad;
                try {
                    // The suite's own Error counts as a proper outcome and leaves bad empty. Its
                    // handler has to come before the one for std::exception, which reports what is
                    // left.
                    bad = inconsistency(read2dfile(entry, &prompter));
                } catch (const Error&) {
                } catch (const std::exception& e) {
                    bad = std::string("foreign exception: ") + e.what();
                }
                // All failures are counted, but only the first ten keep their text, so a broken
                // reader does not flood the log.
                if (!bad.empty() && ++failures <= 10)
                    reports.push_back(std::string(set.folder) + "/" + f + ": " + bad + "\n---\n" + text + "---");
            }
            // The next file's mutations need this one intact again.
            dir.write(f, original);
        }
    }
    ::testing::internal::GetCapturedStdout();
    // Failures are raised only after the capture has ended; raised inside the loop, their text
    // would be swallowed with the readers' output.
    for (const auto& r : reports) ADD_FAILURE() << r;
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace veld
