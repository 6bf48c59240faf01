#include "matfile/level5.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "base/inputfile.hpp"
#include "matfile/level5check.hpp"
#include "matfile/reading.hpp"

namespace veld::mat5 {

namespace {

std::string called(const StoredVar& v) { return v.name.empty() ? fmt::format("at byte {}", v.offset) : v.name; }

// The name of a variable from the first bytes of its array element (after
// the element's tag), for a message about a file cut short; empty when these
// bytes do not hold it.
std::string nameIn(const unsigned char* p, std::size_t n, const ByteOrder& order) {
    std::size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        if (at > n || n - at < 8) return {};
        const std::uint32_t first = order.u32(p + at);
        std::size_t data = at + 8, bytes = 0;
        if (first >> 16) {
            bytes = first >> 16;
            data = at + 4;
            at += 8;
            if (bytes > 4) return {};
        } else {
            bytes = order.u32(p + at + 4);
            if (bytes > n - data) return {};
            at = data + (bytes + 7) / 8 * 8;
        }
        if (k == 2) {
            std::string s(reinterpret_cast<const char*>(p + data), bytes);
            return readableName(s) ? s : std::string();
        }
    }
    return {};
}

// The name of a variable whose element runs past the end of the file, from
// what of it there is.
std::string nameOfCut(std::FILE* f, const StoredVar& v, std::uint64_t size, const ByteOrder& order) {
    if (fseeko(f, static_cast<off_t>(v.offset + 8), SEEK_SET) != 0) return {};
    InFile in(f, v.offset + 8);
    std::string head;
    const auto avail = static_cast<std::size_t>(std::min<std::uint64_t>(size - v.offset - 8, kMostNameBytes + 64));
    try {
        if (v.compressed) {
            InflatedSource src(in, avail);
            for (unsigned char c; head.size() < kMostNameBytes + 64;) {
                src.read(&c, 1);
                head.push_back(static_cast<char>(c));
            }
        } else {
            head.resize(std::min<std::size_t>(avail, kMostNameBytes + 64));
            head.resize(std::fread(head.data(), 1, head.size(), f));
        }
    } catch (const Undecodable&) {
    }
    const auto* p = reinterpret_cast<const unsigned char*>(head.data());
    if (v.compressed) {
        if (head.size() < 8 || order.u32(p) != kMiMatrix) return {};
        return nameIn(p + 8, head.size() - 8, order);
    }
    return nameIn(p, head.size(), order);
}

// How far a variable is read.
enum class Pass {
    Header,  // its name and shape
    Check,   // walked whole
    Build,   // walked whole and its value read
};

// Reads the variable whose tag lies at v.offset as far as `pass` says.
MatValue readStored(const std::string& path, std::FILE* f, std::uint64_t size, const ByteOrder& order, StoredVar& v,
                    Pass pass, InFile& in) {
    if (!in.seek(v.offset + 8)) throw FileError(path, "cannot be read");
    std::optional<PlainSource> plain;
    std::optional<InflatedSource> inflated;
    Source* src = nullptr;
    if (v.compressed) src = &inflated.emplace(in, v.bytes);
    else src = &plain.emplace(in);
    std::optional<Parser> parser;
    std::uint64_t stated = 8;  // what the stream of a compressed one states it holds, with its tag
    try {
        std::uint64_t bytes = v.bytes;
        if (v.compressed) {
            unsigned char tag[8];
            inflated->read(tag, 8);
            if (order.u32(tag) != kMiMatrix) throw Damaged{"its compressed data hold no variable"};
            bytes = order.u32(tag + 4);
            stated += bytes;
        } else if (v.bytes == 0) {
            throw Damaged{"it is empty"};
        }
        parser.emplace(*src, order);
        if (pass == Pass::Header) {
            parser->header(bytes);
            if (parser->name().empty()) throw Damaged{"it has no valid name"};
            v.name = parser->name();
            v.shape = parser->shape();
            return {};
        }
        MatValue value = parser->variable(bytes, pass == Pass::Build);
        if (v.compressed) inflated->finish();
        v.name = parser->name();
        v.shape = parser->shape();
        v.checked = true;
        return value;
    } catch (const Damaged& d) {
        if (parser && !parser->name().empty()) v.name = parser->name();
        else v.name = nameOfCut(f, v, size, order);
        // A header found damaged says so: its data are not inflated to tell more.
        if (v.compressed && pass != Pass::Header) {
            try {
                inflated->drain(stated);
            } catch (const Undecodable& u) {
                throw IncompleteMatFile(path, fmt::format("its variable {} does not decode ({})", called(v), u.what));
            }
        }
        throw IncompleteMatFile(path, fmt::format("its variable {} is damaged: {}", called(v), d.what));
    } catch (const Undecodable& u) {
        if (parser && !parser->name().empty()) v.name = parser->name();
        else v.name = nameOfCut(f, v, size, order);
        throw IncompleteMatFile(path, fmt::format("its variable {} does not decode ({})", called(v), u.what));
    }
}

}  // namespace

std::optional<Level5> walk(const std::string& path) {
    FilePtr f(fopenToRead(path));
    if (!f) return std::nullopt;  // matio says why
    if (fseeko(f.get(), 0, SEEK_END) != 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(ftello(f.get()));
    std::rewind(f.get());
    unsigned char head[kHeaderBytes];
    const std::size_t got = std::fread(head, 1, kHeaderBytes, f.get());
    static constexpr std::string_view kMagic = "MATLAB 5.0";
    if (got < kHeaderBytes) {
        // A file of another kind is left to matio; the start of this one's header is not.
        if (got > 0 && std::memcmp(head, kMagic.data(), std::min(got, kMagic.size())) != 0) return std::nullopt;
        if (got == 0) throw IncompleteMatFile(path, "the file is empty");
        throw IncompleteMatFile(path, fmt::format("the file is cut short: it ends after {} bytes, inside its "
                                                  "{}-byte header",
                                                  got, kHeaderBytes));
    }
    Level5 file;
    ByteOrder& order = file.order;
    if (head[126] == 'M' && head[127] == 'I') order.big = true;
    else if (!(head[126] == 'I' && head[127] == 'M')) return std::nullopt;
    if (order.u16(head + 124) != 0x0100) return std::nullopt;  // not level 5 (an HDF5 file, say)

    InFile in(f.get(), kHeaderBytes);
    std::uint64_t at = kHeaderBytes;
    while (at < size) {
        StoredVar v;
        v.offset = at;
        unsigned char tag[8];
        if (size - at < 8 || !in.seek(at) || !in.read(tag, 8))
            throw IncompleteMatFile(path, fmt::format("the file is cut short: it ends at byte {}, inside the "
                                                      "tag of variable {}",
                                                      size, file.vars.size() + 1));
        const std::uint32_t type = order.u32(tag);
        v.bytes = (type >> 16) ? 0 : order.u32(tag + 4);
        v.compressed = type == kMiCompressed;
        const std::uint64_t end = at + 8 + v.bytes;
        if (end > size) {
            if (type == kMiMatrix || v.compressed) v.name = nameOfCut(f.get(), v, size, order);
            throw IncompleteMatFile(path, fmt::format("the file is cut short: its variable {} runs to byte {}, "
                                                      "the file ends at byte {}",
                                                      called(v), end, size));
        }
        if (type != kMiMatrix && !v.compressed)
            throw IncompleteMatFile(path, fmt::format("its variable {} is damaged: its element (of type {}) "
                                                      "holds no variable",
                                                      called(v), type & 0xFFFF));
        // One stored as it is is checked whole (no byte of it is allocated, and
        // its bytes are the file's own); of a compressed one only the header
        // is read, its data inflated once asked for.
        readStored(path, f.get(), size, order, v, v.compressed ? Pass::Header : Pass::Check, in);
        file.vars.push_back(std::move(v));
        at = end;
    }
    file.file = std::move(f);
    file.size = size;
    return file;
}

MatVars readLevel5(const std::string& path, Level5& file, const std::vector<std::string>* want, const MatUse& use) {
    MatVars out(path);
    // A name stored more than once (as an append writes it again at the end)
    // is read from its last copy; the earlier ones are checked whole as those
    // not asked for are. The last copy of each name, found in time in
    // proportion to the variables.
    std::unordered_map<std::string_view, std::size_t> last;
    last.reserve(file.vars.size());
    for (std::size_t k = 0; k < file.vars.size(); ++k) last.insert_or_assign(file.vars[k].name, k);
    // The variables to read, each name once, and which of them are asked
    // for: all at the place of the first copy of their name, or those named
    // in the order named.
    std::vector<StoredVar*> order;
    std::vector<bool> asked(file.vars.size(), false);
    const auto ask = [&](std::string_view name) {
        const auto found = last.find(name);
        if (found == last.end() || asked[found->second]) return;
        asked[found->second] = true;
        order.push_back(&file.vars[found->second]);
    };
    if (want) {
        for (const std::string& name : *want) ask(name);
    } else {
        for (const StoredVar& v : file.vars) ask(v.name);
    }
    InFile in(file.file.get(), 0);
    if (fseeko(file.file.get(), 0, SEEK_SET) != 0) throw FileError(path, "cannot be read");
    // Those not asked for are checked whole first: the file is read whole or refused.
    for (std::size_t k = 0; k < file.vars.size(); ++k)
        if (!file.vars[k].checked && !asked[k])
            readStored(path, file.file.get(), file.size, file.order, file.vars[k], Pass::Check, in);
    for (StoredVar* v : order) {
        if (use && !use(v->name, v->shape, out)) continue;
        try {
            MatValue value = readStored(path, file.file.get(), file.size, file.order, *v, Pass::Build, in);
            MatReading::append(out, v->name, std::move(value));
        } catch (const std::bad_alloc&) {
            throw OutOfMemoryIn{v->name};
        }
    }
    return out;
}

}  // namespace veld::mat5
