#pragma once
// MAT files of version 7.3: HDF5 files whose 512-byte user block holds the
// MAT header, read on the HDF5 library with every size checked: the file and
// its links (level73file), what a part states (level73header), its stored
// values checked (level73storage) and read (level73values).
//
// The root group's links are listed in one pass and each variable is opened
// by its name, so reading takes time in proportion to the variables. Every
// dataset's stated values are found to fit in its stored bytes and in the
// memory before anything is allocated for them, its number type to be the
// one its class is stored as, and its chunks to tile it; references are followed
// only into the file's "#refs#" group, never into one part twice and never
// deeper than 64; a file HDF5 cannot open, or any of whose parts does not
// read or does not hold what it states, is refused as an IncompleteMatFile.
#include <cstddef>
#include <string>
#include <vector>

#include "matfile/matfile.hpp"

namespace veld::mat73 {

// Whether the file's 128-byte MAT header states version 0x0200 (bytes 124
// and 125, in the byte order its endian mark 'IM' or 'MI' at 126 says).
bool isLevel73(const std::string& path);

// Every variable of the file (names null) in the order of its root group, or
// the named ones in the order named (absent names stay absent; a name asked
// twice is read once), each asked of `use` (when given) at its header before
// its data are read or allocated. Values as matiofiles::readOther gives them.
// `confined`, for a process of its own: its address-space limit is held, from
// each variable's start, to what it holds and 256 MB more for the library,
// raised for a part of the file only once its stored bytes are found to hold
// what it states, so that a damaged part the library would allocate for
// beyond them fails there (a read of a damaged file is refused, not grown).
MatVars read(const std::string& path, const std::vector<std::string>* names, const MatUse& use,
             bool confined = false);

}  // namespace veld::mat73
