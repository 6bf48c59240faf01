/*
 * Builds level-5 MAT elements byte by byte, for variables an ordinary writer would not make, and
 * copies level-5 files to other MAT versions through matio. Complete elements are assembled as a
 * body first and then given a tag with the body's measured length, while the undecodable matrix
 * computes its length from the dimensions it states. The append functions write an element alone,
 * without a file header, so the file at the path must already be a level-5 file.
 */
#include "support/matfiles.hpp"

#include <matio.h>

#include <zlib.h>

#include <fstream>

#include "matfile/matfile.hpp"

namespace veld::testing {

namespace {

// Shifting makes the order lowest byte first on every host: 14 becomes 0E 00 00 00.
void put32(std::string& b, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

}  // namespace

void appendUndecodableMatrix(const std::string& path, const std::string& name, std::uint32_t rows, std::uint32_t cols) {
    // Its array flags (double), dimensions, name and the tag of its data.
    const std::uint64_t data = std::uint64_t(rows) * cols * 8;
    // Names are filled with zeros to a multiple of 8 bytes, while their tag keeps the true length:
    // 1 character takes 8 bytes, 9 take 16, an empty name none.
    const std::uint32_t padded = static_cast<std::uint32_t>((name.size() + 7) / 8 * 8);
    std::string head;
    put32(head, 14);
    // The terms are flags, dimensions, name tag, name, data tag and data. For "S" with 2 x 3
    // values that is 16 + 16 + 8 + 8 + 8 + 48 = 104. The sum is formed in 64 bits but stored in
    // 32, so the stated matrix must stay below 4 GiB.
    put32(head, static_cast<std::uint32_t>(16 + 16 + 8 + padded + 8 + data));
    for (const std::uint32_t v : {6u, 8u, 6u, 0u, 5u, 8u, rows, cols, 1u, static_cast<std::uint32_t>(name.size())})
        put32(head, v);
    head += name + std::string(padded - name.size(), '\0');
    put32(head, 9);
    put32(head, static_cast<std::uint32_t>(data));
    // These are 128 doubles, so a matrix stated larger than that has values the stream never
    // supplies.
    head += std::string(1024, '\0');  // the first values
    z_stream zs{};
    deflateInit(&zs, Z_DEFAULT_COMPRESSION);
    std::string out(deflateBound(&zs, static_cast<uLong>(head.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(head.data());
    zs.avail_in = static_cast<uInt>(head.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // A sync flush brings out everything deflated so far, up to a byte boundary, without ending
    // the stream. The header can therefore be inflated, and the next byte is read as the start of
    // a new block.
    deflate(&zs, Z_SYNC_FLUSH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    // The low three bits of FF announce a last block of the reserved type 3, at which inflate
    // reports a data error.
    out += std::string(16, '\xFF');  // a block of no known type
    std::string element;
    put32(element, 15);
    // The length covers the bad bytes too, so a reader that skips by it lands exactly on the next
    // element.
    put32(element, static_cast<std::uint32_t>(out.size()));
    std::ofstream(path, std::ios::binary | std::ios::app) << element << out;
}

std::string namedPairElement(const std::string& name, double first, double second) {
    const std::uint32_t padded = static_cast<std::uint32_t>((name.size() + 7) / 8 * 8);
    std::string body;
    for (const std::uint32_t v : {6u, 8u, 6u, 0u, 5u, 8u, 1u, 2u, 1u, static_cast<std::uint32_t>(name.size())})
        put32(body, v);
    body += name + std::string(padded - name.size(), '\0');
    put32(body, 9);
    put32(body, 16);
    const double values[2] = {first, second};
    // The doubles are copied in the host's byte order, which agrees with put32 on a little-endian
    // machine.
    body.append(reinterpret_cast<const char*>(values), sizeof values);
    std::string element;
    put32(element, 14);
    put32(element, static_cast<std::uint32_t>(body.size()));
    return element + body;
}

std::string compressedElement(const std::string& element) {
    // n is the capacity when compress is called and the size used when it returns, hence the
    // resize afterwards.
    uLongf n = compressBound(static_cast<uLong>(element.size()));
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(element.data()),
             static_cast<uLong>(element.size()));
    z.resize(n);
    std::string out;
    put32(out, 15);
    put32(out, static_cast<std::uint32_t>(z.size()));
    return out + z;
}

void appendNamedPair(const std::string& path, const std::string& name) {
    std::ofstream(path, std::ios::binary | std::ios::app) << namedPairElement(name, 1, 2);
}

void appendRecordsWithoutFields(const std::string& path, const std::string& name, std::uint32_t count,
                                bool compressed) {
    // Its flags (struct), dimensions, name, the length of field names (32, in
    // its tag) and no field names.
    const std::uint32_t padded = static_cast<std::uint32_t>((name.size() + 7) / 8 * 8);
    std::string body;
    for (const std::uint32_t v : {6u, 8u, 2u, 0u, 5u, 8u, 1u, count, 1u, static_cast<std::uint32_t>(name.size())})
        put32(body, v);
    body += name + std::string(padded - name.size(), '\0');
    // The first two words are a small element, with type 5 in the low half, byte count 4 in the
    // high half and the value 32 packed behind them in the same 8 bytes. The last two are a tag of
    // zero bytes, so no field names follow, and without fields no values follow either, whatever
    // count says.
    for (const std::uint32_t v : {5u | (4u << 16), 32u, 1u, 0u}) put32(body, v);
    std::string var;
    put32(var, 14);
    put32(var, static_cast<std::uint32_t>(body.size()));
    var += body;
    std::ofstream(path, std::ios::binary | std::ios::app) << (compressed ? compressedElement(var) : var);
}

void writeCacheWithUndecodableS(const std::string& path, const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                                std::uint32_t rows, std::uint32_t cols) {
    const MatValue xsave{Eigen::MatrixXd(x)}, zsave{Eigen::MatrixXd(z)};
    writeMat(path, {{"xsave", xsave}, {"zsave", zsave}});
    appendUndecodableMatrix(path, "S", rows, cols);
}

namespace {

// Copies one variable at a time until matio returns none or a write fails; each variable read is
// freed whether or not its write succeeded.
bool copyAs(const std::string& level5, const std::string& path, mat_ft version, bool compressed) {
    mat_t* in = Mat_Open(level5.c_str(), MAT_ACC_RDONLY);
    if (!in) return false;
    mat_t* out = Mat_CreateVer(path.c_str(), nullptr, version);
    bool ok = out != nullptr;
    while (ok) {
        matvar_t* v = Mat_VarReadNext(in);
        if (!v) break;
        ok = Mat_VarWrite(out, v, compressed ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE) == 0;
        Mat_VarFree(v);
    }
    Mat_Close(in);
    // Mat_Close stands before ok so that the output is closed even after a failed write; a failed
    // close also makes the copy fail.
    if (out) ok = Mat_Close(out) == 0 && ok;
    return ok;
}

}  // namespace

bool copyToMat73(const std::string& level5, const std::string& path, bool compressed) {
    return copyAs(level5, path, MAT_FT_MAT73, compressed);
}

bool copyToMat4(const std::string& level5, const std::string& path) { return copyAs(level5, path, MAT_FT_MAT4, false); }

}  // namespace veld::testing
