#pragma once
// Reading a MAT file in a child process, for readers built on libraries that
// are not made to read hostile bytes (matio and libhdf5 on an HDF5 file): a
// crash, a signal, a hang or a runaway allocation while reading costs only
// that file, which is then taken as damaged.
#include <functional>
#include <string>
#include <vector>

#include "matfile/matfile.hpp"

namespace veld {

// Reads a file in the child: every variable in file order when names is
// null, else the named ones in the order named, each asked of `use` (when it
// is given) before it is read, as readMat does. A value that is in `read` when
// `use` is asked has been handed over: the reader does not look at it again.
using ChildReader =
    std::function<MatVars(const std::string& path, const std::vector<std::string>* names, const MatUse& use)>;

// How long the child may take. 0: from the file's size, 60 s of processor
// time and 1 s more for each 4 MB, and four times that of waiting for a word
// from it.
struct ChildLimits {
    double cpuSeconds = 0;
    double quietSeconds = 0;
};

// Runs reader in a child process and returns the variables it read.
// - `use` runs here, in this process: it is asked of each variable the child
//   finds and gets the variables read so far; what it throws ends the child
//   and is rethrown as it is.
// - The child may take as much address space as it holds at its start and
//   what this process may still use (memoryAvailable()), and the processor
//   time of `limits`; it writes no core file and does not outlive this
//   process.
// - What the reader throws comes back as the same kind: IncompleteMatFile,
//   FileError, Error; memory running out as FileError(path, "reading it ran
//   out of memory: <figures>"), a MemoryShortage as a FileError naming the
//   file with its text.
// - A child that ends by a signal, without its answer, after the time
//   allowed, or whose answer does not decode: IncompleteMatFile naming the
//   file (it is taken as damaged).
// Every count the child sends is checked before anything is allocated for
// it; the child is always reaped.
MatVars readInChild(const std::string& path, const std::vector<std::string>* names, const MatUse& use,
                    const ChildReader& reader, const ChildLimits& limits = {});

}  // namespace veld
