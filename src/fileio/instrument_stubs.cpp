// Instrument readers not built yet: each reports that its format cannot be
// read. Replaced one by one by the real readers.
#include "fileio/datafiles.hpp"

namespace veld {
namespace {
[[noreturn]] void notYet(const std::string& file, const char* format) {
    throw FileError(file, std::string(format) + " files cannot be read yet");
}
}  // namespace

DataSet readampfile(const std::string& filename) { notYet(filename, "ABEM"); }
DataSet readstgfile(const std::string& fname) { notYet(fname, "Sting"); }
DataSet readflwfile(const std::string& filename) { notYet(filename, "GEOTOM"); }
DataSet readtx0file(const std::string& filename) { notYet(filename, "Lippmann"); }
DataSet readsnd2d(const std::string& filename) { notYet(filename, "Sounding list"); }
DataSet readresecsfile(const std::string& filename) { notYet(filename, "RESECS"); }

}  // namespace veld
