#pragma once
// Whether a MAT v7.3 file (HDF5 behind a 128-byte MAT header) holds all the
// bytes its HDF5 superblock states, before libhdf5 is asked to open it: one
// cut short opens to no variables and no error there.
#include <string>

namespace veld::mat73 {

// For a file whose MAT header states version 7.3: finds its HDF5 superblock
// (at byte 0, 512, 1024, 2048, ...) and throws IncompleteMatFile naming the
// file when there is none, when it cannot be read, or when the file ends
// before the end of file it states. Files of other kinds pass unread.
void checkWhole(const std::string& path);

}  // namespace veld::mat73
