/*
 * Checks that a dataset's stored bytes can really hold the values it states, then reads them.
 * checkStorage() comes before readValues() and before the buffer is allocated; it goes from cheap
 * tests on type and sizes to a walk over each chunk. The values are tested against the types
 * MATLAB stores, and memoryType() gives the matching native type for the read, so the library
 * converts byte order. A mismatch is told as damage to the current variable, a failed library call
 * as a variable that cannot be read.
 */
#include "matfile/level73storage.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <limits>
#include <vector>

namespace veld::mat73 {
namespace {

// zlib's most: 1032 bytes out for each byte in
constexpr double kMostInflation = 1032;

// Both byte orders of a stored type are accepted; `says` is its wording in the error message.
struct Standard {
    hid_t little, big;
    const char* says;
};

// The types MATLAB stores a class's values as.
bool standardOf(const std::string& klass, Standard& s) {
    if (klass == "double") s = {H5T_IEEE_F64LE, H5T_IEEE_F64BE, "64-bit IEEE floats"};
    else if (klass == "single") s = {H5T_IEEE_F32LE, H5T_IEEE_F32BE, "32-bit IEEE floats"};
    else if (klass == "int8") s = {H5T_STD_I8LE, H5T_STD_I8BE, "8-bit signed integers"};
    else if (klass == "uint8" || klass == "logical") s = {H5T_STD_U8LE, H5T_STD_U8BE, "8-bit unsigned integers"};
    else if (klass == "int16") s = {H5T_STD_I16LE, H5T_STD_I16BE, "16-bit signed integers"};
    else if (klass == "uint16" || klass == "char") s = {H5T_STD_U16LE, H5T_STD_U16BE, "16-bit unsigned integers"};
    else if (klass == "int32") s = {H5T_STD_I32LE, H5T_STD_I32BE, "32-bit signed integers"};
    else if (klass == "uint32") s = {H5T_STD_U32LE, H5T_STD_U32BE, "32-bit unsigned integers"};
    else if (klass == "int64") s = {H5T_STD_I64LE, H5T_STD_I64BE, "64-bit signed integers"};
    else if (klass == "uint64") s = {H5T_STD_U64LE, H5T_STD_U64BE, "64-bit unsigned integers"};
    else return false;
    return true;
}

bool standardInteger(hid_t type) {
    if (H5Tget_class(type) != H5T_INTEGER) return false;
    for (const hid_t t : {H5T_STD_I8LE, H5T_STD_I8BE, H5T_STD_U8LE, H5T_STD_U8BE, H5T_STD_I16LE, H5T_STD_I16BE,
                          H5T_STD_U16LE, H5T_STD_U16BE, H5T_STD_I32LE, H5T_STD_I32BE, H5T_STD_U32LE, H5T_STD_U32BE,
                          H5T_STD_I64LE, H5T_STD_I64BE, H5T_STD_U64LE, H5T_STD_U64BE})
        if (H5Tequal(type, t) > 0) return true;
    return false;
}

void checkType(File& file, hid_t type, const Holds& holds) {
    switch (holds.kind) {
        // The type of references is not tested here.
        case Holds::Kind::References: return;
        case Holds::Kind::Integers:
            if (!standardInteger(type)) file.damaged(holds.what + " not stored as integers");
            return;
        case Holds::Kind::Class: {
            Standard s{};
            // A class without a stored type of its own ends here, so a name unknown to
            // memoryType() does not get past a check by class.
            if (!standardOf(holds.what, s)) file.cannot();
            if (H5Tequal(type, s.little) <= 0 && H5Tequal(type, s.big) <= 0)
                file.damaged(fmt::format("its class is {}, its values are not stored as {}", holds.what, s.says));
            return;
        }
    }
}

// Where a chunk begins, as MATLAB counts: from row r, column c (of a vector:
// from its value k).
std::string where(const std::vector<hsize_t>& offset) {
    // Offsets are in HDF5's order and count from 0: {4, 0} is told as row 1, column 5. With more
    // dimensions the whole list is reversed and each entry raised by one.
    if (offset.size() == 1) return fmt::format("its value {}", offset[0] + 1);
    if (offset.size() == 2) return fmt::format("row {}, column {}", offset[1] + 1, offset[0] + 1);
    std::vector<hsize_t> one(offset.rbegin(), offset.rend());
    for (hsize_t& k : one) ++k;
    return fmt::format("({})", fmt::join(one, ", "));
}

// A chunked dataset's chunks tile it: the chunks that cover its dimensions
// are each stored, there are no more (a chunk moved outside the array or onto
// another's place leaves its own place empty, which reading would fill with
// the fill value), and each is stored as its filters say: a filter skipped
// only where it may be, and a chunk that skips all of them holding its bytes
// as they are. One walk of the index and a look-up for each chunk.
void checkChunks(File& file, hid_t dset, hid_t dcpl, hid_t space, const std::vector<hsize_t>& chunk, double chunkBytes) {
    const int rank = H5Sget_simple_extent_ndims(space);
    if (rank < 0 || static_cast<std::size_t>(rank) != chunk.size()) file.cannot();
    std::vector<hsize_t> dims(chunk.size());
    if (rank > 0 && H5Sget_simple_extent_dims(space, dims.data(), nullptr) < 0) file.cannot();
    std::uint64_t expected = 1;
    for (std::size_t k = 0; k < dims.size(); ++k) {
        if (chunk[k] == 0) file.cannot();
        // Rounds up without adding first, which could overflow: 10 values in chunks of 4 give 2 +
        // 1 = 3. A dimension of 0 gives 0, and then no chunk at all may be stored.
        const std::uint64_t along = dims[k] / chunk[k] + (dims[k] % chunk[k] != 0);
        if (along != 0 && expected > std::numeric_limits<std::uint64_t>::max() / along) file.cannot();
        expected *= along;
    }
    hsize_t stored = 0;
    if (H5Dget_num_chunks(dset, space, &stored) < 0) file.cannot();
    // The count alone does not prove that the chunks are in place. Together with the look-up of
    // every expected place below it does: as many chunks as places, and none of the places empty.
    if (stored != expected)
        file.damaged(fmt::format("its chunks do not tile it: {} cover it, {} {} stored", expected, stored,
                                 stored == 1 ? "is" : "are"));
    if (expected == 0) return;
    const int filters = H5Pget_nfilters(dcpl);
    // The filters are kept as bits of a 32-bit mask, the form in which H5Dread_chunk also tells
    // which ones were skipped.
    if (filters < 0 || filters > 32) file.cannot();
    unsigned optional = 0;
    for (int f = 0; f < filters; ++f) {
        unsigned flags = 0;
        std::size_t n = 0;
        if (H5Pget_filter2(dcpl, unsigned(f), &flags, &n, nullptr, 0, nullptr, nullptr) < 0) file.cannot();
        if (flags & H5Z_FLAG_OPTIONAL) optional |= 1u << f;
    }
    // One bit for each filter, so 3 filters give 7. A shift by 32 is undefined for a 32-bit
    // number, so that case is apart.
    const unsigned all = filters == 32 ? ~0u : (1u << filters) - 1;
    // a chunk's stored bytes, read as they are to learn which filters it
    // skipped: no more than its values take twice and the file holds
    const double most = std::min(2 * chunkBytes + double(1 << 20), double(file.size()));
    std::vector<unsigned char> raw;
    std::vector<hsize_t> offset(dims.size(), 0);
    for (std::uint64_t c = 0; c < expected; ++c) {
        hsize_t bytes = 0;
        // A size of 0 means that nothing is stored at this place, even if the call itself
        // succeeds.
        if (H5Dget_chunk_storage_size(dset, offset.data(), &bytes) < 0 || bytes == 0)
            file.damaged(fmt::format("its chunks do not tile it: none holds its values from {}", where(offset)));
        if (filters > 0) {
            if (double(bytes) > most)
                file.damaged(fmt::format("its chunk from {} states {} bytes, its values take {}", where(offset), bytes,
                                         chunkBytes));
            if (raw.size() < bytes) {
                // The buffer is kept from chunk to chunk and only grows, so only the growth is
                // asked for, and before it is allocated.
                file.require(double(bytes - raw.size()));
                raw.resize(static_cast<std::size_t>(bytes));
            }
            std::uint32_t skipped = 0;
            if (H5Dread_chunk(dset, H5P_DEFAULT, offset.data(), &skipped, raw.data()) < 0) file.cannot();
            skipped &= all;
            // A skipped filter must be one the dataset declares optional. With two filters of
            // which only the second is optional, `optional` is 2; a chunk that skips the first
            // gives 1, and 1 & ~2 is not 0.
            if (skipped & ~optional)
                file.damaged(fmt::format("its chunk from {} skips a filter it cannot be read without", where(offset)));
            // With every filter skipped the bytes are the values themselves, so their number must
            // be exact.
            if (skipped == all && double(bytes) != chunkBytes)
                file.damaged(fmt::format("its chunk from {} is stored unfiltered in {} bytes, its values take {}",
                                         where(offset), bytes, chunkBytes));
        }
        // the next chunk, the last dimension fastest
        for (std::size_t k = dims.size(); k-- > 0;) {
            offset[k] += chunk[k];
            if (offset[k] < dims[k]) break;
            offset[k] = 0;
        }
    }
}

}  // namespace

void checkStorage(File& file, hid_t dset, std::uint64_t n, const Holds& holds) {
    const Hid type(H5Dget_type(dset), H5Tclose);
    const Hid dcpl(H5Dget_create_plist(dset), H5Pclose);
    const Hid space(H5Dget_space(dset), H5Sclose);
    if (!type.valid() || !dcpl.valid() || !space.valid()) file.cannot();
    checkType(file, type.get(), holds);
    const std::size_t size = H5Tget_size(type.get());
    if (size == 0) file.cannot();
    // Keeps n * size within 64 bits for the callers; the sums below are made in doubles, where
    // large products lose precision but do not wrap.
    if (n > std::numeric_limits<std::uint64_t>::max() / size) file.damaged(fmt::format("it states {} values", n));
    const double stated = double(n) * double(size);
    if (H5Pget_external_count(dcpl.get()) != 0) file.damaged("its data lie in another file");
    const double storage = double(H5Dget_storage_size(dset));
    const H5D_layout_t layout = H5Pget_layout(dcpl.get());
    double most = storage;
    std::vector<hsize_t> chunk;
    double chunkBytes = 0;
    if (layout == H5D_CHUNKED) {
        // The first call asks only for the rank, which must be known and bounded before the sizes
        // are fetched.
        const int rank = H5Pget_chunk(dcpl.get(), int(kMostRank), nullptr);
        if (rank <= 0 || static_cast<std::size_t>(rank) > kMostRank) file.cannot();
        chunk.resize(static_cast<std::size_t>(rank));
        if (H5Pget_chunk(dcpl.get(), rank, chunk.data()) != rank) file.cannot();
        chunkBytes = double(size);
        for (const hsize_t c : chunk) chunkBytes *= double(c);
        // a chunk far larger than the data, which reading would allocate
        if (chunkBytes > 2 * stated + double(1 << 20))
            file.damaged(fmt::format("its chunks of {} bytes are far larger than its {} bytes", chunkBytes, stated));
        const int filters = H5Pget_nfilters(dcpl.get());
        if (filters < 0) file.cannot();
        // With filters, the stored bytes are taken at zlib's best rate, and one chunk is added.
        // 1,000 stored bytes in chunks of 8,000 can hold at most 1,040,000 bytes, or 130,000
        // doubles. Without filters the stored bytes count as they are.
        most = (filters > 0 ? storage * kMostInflation : storage) + chunkBytes;
    } else if (layout != H5D_CONTIGUOUS && layout != H5D_COMPACT) {
        file.cannot();
    }
    if (stated > most)
        file.damaged(fmt::format("it states {} values, its bytes hold at most {}", n,
                                 static_cast<std::uint64_t>(most / double(size))));
    // Left to the end because it reads every chunk of a filtered dataset; by now the chunk size is
    // known to be in proportion to the data.
    if (layout == H5D_CHUNKED) checkChunks(file, dset, dcpl.get(), space.get(), chunk, chunkBytes);
}

void readValues(File& file, hid_t dset, hid_t mem, void* buf, std::uint64_t n) {
    // The whole dataset is read whatever n is, so n must be its number of values and `buf` must
    // have room for that many of type `mem`. An empty dataset needs no read.
    if (n == 0) return;
    if (H5Dread(dset, mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf) < 0) file.cannot();
}

hid_t memoryType(const std::string& klass) {
    if (klass == "double") return H5T_NATIVE_DOUBLE;
    if (klass == "single") return H5T_NATIVE_FLOAT;
    if (klass == "int8") return H5T_NATIVE_INT8;
    if (klass == "uint8" || klass == "logical") return H5T_NATIVE_UINT8;
    if (klass == "int16") return H5T_NATIVE_INT16;
    if (klass == "uint16" || klass == "char") return H5T_NATIVE_UINT16;
    if (klass == "int32") return H5T_NATIVE_INT32;
    if (klass == "uint32") return H5T_NATIVE_UINT32;
    if (klass == "int64") return H5T_NATIVE_INT64;
    // Any name not listed above also ends here, so the class has to be checked beforehand.
    return H5T_NATIVE_UINT64;
}

}  // namespace veld::mat73
