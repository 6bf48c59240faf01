#include "matfile/child.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <unordered_set>

#include "matfile/reading.hpp"
#include "base/childhandle.hpp"
#include "base/inputfile.hpp"
#include "base/memory.hpp"

namespace veld {
namespace {

using Eigen::MatrixXd;
using SparseD = Eigen::SparseMatrix<double>;

// What the child says, each message starting with its tag.
enum Tag : std::uint8_t {
    kAsk = 1,     // name, shape; answered with one byte: read it or not
    kValue = 2,   // name, value
    kDone = 3,    // every variable sent
    kFailed = 4,  // kind, file, line, text of what the reader threw
};
enum Failure : std::uint8_t { kIncomplete = 1, kFile = 2, kOther = 3 };

// Dense matrices go in pieces of this size, their pages given back as sent.
constexpr std::size_t kPiece = std::size_t(4) << 20;
// Smaller pieces are gathered into, and received through, a buffer of this size.
constexpr std::size_t kBuffer = std::size_t(64) << 10;
// Deepest nesting of values taken (readers stop at 64).
constexpr int kMostNesting = 100;
// Longest error text or file name taken.
constexpr std::uint64_t kMostText = 1 << 16;

constexpr bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// --- child side ---------------------------------------------------------

// Writes to the parent; a parent that has gone ends the child.
class Out {
public:
    explicit Out(int fd) : fd_(fd) {}

    // Small pieces are gathered and sent together (a word at a time, each a
    // wake-up of the parent, took a millisecond a variable on a busy machine).
    void bytes(const void* data, std::size_t n) {
        if (buffer_.size() + n > kBuffer) flush();
        if (n >= kBuffer) return sendAll(data, n);
        buffer_.append(static_cast<const char*>(data), n);
    }
    // Sends what was gathered: before waiting for an answer and at the end.
    void flush() {
        sendAll(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void u8(std::uint8_t v) { bytes(&v, 1); }
    void u64(std::uint64_t v) { bytes(&v, sizeof v); }
    void text(const std::string& s) {
        u64(s.size());
        bytes(s.data(), s.size());
    }

    // The parent's answer to an ask.
    bool answer() {
        flush();
        std::uint8_t a = 0;
        for (;;) {
            const ssize_t r = ::recv(fd_, &a, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r != 1) _exit(3);
            return a == 1;
        }
    }

    void shape(const MatShape& s) {
        u8(static_cast<std::uint8_t>(s.kind));
        text(s.what);
        u64(s.rows);
        u64(s.cols);
        u64(s.rank);
        u8(s.sparse);
        u64(s.stored);
        u8(s.doubles);
    }

    void value(const MatValue& v) {
        using Kind = MatValue::Kind;
        u8(static_cast<std::uint8_t>(v.kind()));
        switch (v.kind()) {
            case Kind::Dense: dense(*v.dense()); break;
            case Kind::Sparse: sparse(*v.sparse()); break;
            case Kind::Text: text(*v.text()); break;
            case Kind::List:
                u64(v.list()->size());
                for (const MatValue& item : *v.list()) value(item);
                break;
            case Kind::Struct: record(*v.record(), nullptr); break;
            case Kind::StructArray: {
                const auto& elems = v.records()->elements;
                u64(elems.size());
                const MatStruct* before = nullptr;
                for (const MatStruct& r : elems) {
                    record(r, before);
                    before = &r;
                }
                break;
            }
            case Kind::Unsupported: text(v.unsupported()->what); break;
        }
    }

private:
    // Sends a matrix piece by piece and gives back the whole pages of every
    // piece sent: the parent is filling its copy, and the value is not
    // looked at here again.
    void dense(const MatrixXd& m) {
        u64(std::uint64_t(m.rows()));
        u64(std::uint64_t(m.cols()));
        char* const p = reinterpret_cast<char*>(const_cast<double*>(m.data()));
        const std::size_t total = std::size_t(m.size()) * sizeof(double);
        const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
        std::uintptr_t freed = (std::uintptr_t(p) + page - 1) / page * page;
        for (std::size_t done = 0; done < total;) {
            const std::size_t n = std::min(kPiece, total - done);
            bytes(p + done, n);
            done += n;
            const std::uintptr_t end = (std::uintptr_t(p) + done) / page * page;
            if (end > freed && total >= kPiece) {
                madvise(reinterpret_cast<void*>(freed), end - freed, MADV_DONTNEED);
                freed = end;
            }
        }
    }

    void sparse(const SparseD& given) {
        SparseD copy;
        const SparseD* s = &given;
        if (!given.isCompressed()) {
            copy = given;
            copy.makeCompressed();
            s = &copy;
        }
        const auto nnz = std::size_t(s->nonZeros());
        u64(std::uint64_t(s->rows()));
        u64(std::uint64_t(s->cols()));
        u64(nnz);
        bytes(s->outerIndexPtr(), (std::size_t(s->cols()) + 1) * sizeof(int));
        bytes(s->innerIndexPtr(), nnz * sizeof(int));
        bytes(s->valuePtr(), nnz * sizeof(double));
    }

    // A record's fields: its names, or only a mark when they are those of
    // the record before it in its array.
    void record(const MatStruct& r, const MatStruct* before) {
        const bool same = before && before->names() == r.names();
        if (before) u8(same);
        if (!same) {
            u64(r.names().size());
            for (const std::string& n : r.names()) text(n);
        }
        for (const MatValue& v : r.values()) value(v);
    }

    void sendAll(const void* data, std::size_t n) {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            const ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) _exit(3);
            p += w;
            n -= std::size_t(w);
        }
    }

    int fd_;
    std::string buffer_;
};

// Sets the limits the child reads under and leaves its output nowhere.
void settleChild(double addressBytes, double cpuSeconds) {
    // A fault ends the child by its signal, not by a handler of the program's.
    for (const int sig : {SIGXCPU, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, SIG_DFL);
    rlimit core{0, 0};
    setrlimit(RLIMIT_CORE, &core);
    rlimit lim{};
    if (getrlimit(RLIMIT_AS, &lim) == 0) {
        const auto want = static_cast<rlim_t>(addressBytes);
        if (lim.rlim_cur == RLIM_INFINITY || want < lim.rlim_cur) lim.rlim_cur = want;
        setrlimit(RLIMIT_AS, &lim);
    }
    if (getrlimit(RLIMIT_CPU, &lim) == 0) {
        const auto want = static_cast<rlim_t>(std::ceil(cpuSeconds));
        if (lim.rlim_cur == RLIM_INFINITY || want < lim.rlim_cur) lim.rlim_cur = want;
        // SIGKILL a second later, should SIGXCPU be held off
        if (lim.rlim_max == RLIM_INFINITY || lim.rlim_cur + 1 < lim.rlim_max) lim.rlim_max = lim.rlim_cur + 1;
        setrlimit(RLIMIT_CPU, &lim);
    }
    // A sanitizer's report of the child is wanted.
    if (!sanitized()) {
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
            close(null);
        }
    }
}

// The text of a FileError without the file and line its message starts with.
std::string ownText(const FileError& e) {
    const std::string what = e.what();
    const std::string head =
        e.line() != 0 ? fmt::format("{}, line {}: ", e.file(), e.line()) : e.file() + ": ";
    return what.compare(0, head.size(), head) == 0 ? what.substr(head.size()) : what;
}

[[noreturn]] void childMain(int fd, const std::string& path, const std::vector<std::string>* names,
                            const MatUse& use, const ChildReader& reader) {
    Out out(fd);
    std::size_t sent = 0;
    auto sendRead = [&](const MatVars& read) {
        for (; sent < read.size(); ++sent) {
            out.u8(kValue);
            out.text(read.all()[sent].first);
            out.value(read.all()[sent].second);
        }
    };
    MatUse proxy;
    if (use)
        proxy = [&](const std::string& name, const MatShape& shape, const MatVars& read) {
            sendRead(read);
            out.u8(kAsk);
            out.text(name);
            out.shape(shape);
            return out.answer();
        };
    // Never destroyed: the child ends with _exit.
    auto* result = new MatVars;
    std::uint8_t failure = 0;
    std::string file = path, text;
    std::int64_t line = 0;
    const double peak = heldPeakBytes();
    try {
        *result = reader(path, names, proxy);
    } catch (const IncompleteMatFile& e) {
        failure = kIncomplete;
        file = e.file();
        line = e.line();
        text = ownText(e);
    } catch (const FileError& e) {
        failure = kFile;
        file = e.file();
        line = e.line();
        text = ownText(e);
    } catch (const MemoryShortage& e) {
        failure = kFile;
        text = e.what();
    } catch (const std::bad_alloc&) {
        failure = kFile;
        text = "reading it ran out of memory: " + outOfMemoryFigures(peak);
    } catch (const std::exception& e) {
        failure = kOther;
        text = e.what();
    } catch (...) {
        failure = kIncomplete;
        text = "it could not be read: its reader failed";
    }
    try {
        if (failure == 0 && result->size() < sent) {
            failure = kOther;
            text = path + ": its reader lost variables it had read";
        }
        if (failure != 0) {
            out.u8(kFailed);
            out.u8(failure);
            out.text(file.substr(0, kMostText));
            out.u64(std::uint64_t(line));
            out.text(text.substr(0, kMostText));
        } else {
            sendRead(*result);
            out.u8(kDone);
        }
        out.flush();
    } catch (...) {
        _exit(5);
    }
    _exit(0);
}

// --- parent side --------------------------------------------------------

// Why the child's answer ended: it closed the socket, said what no child
// says, or said nothing for too long.
struct Ended {};
struct Garbled {};
struct Silent {};

// Reads and checks what the child sends. Every count is checked before
// anything is allocated for it, and everything received counts against the
// address space the child was allowed: it cannot have held more.
class In {
public:
    In(int fd, double quietSeconds, double budget)
        : fd_(fd), quiet_(quietSeconds), budget_(budget), buffer_(kBuffer) {}

    // Served from what was received before; a large piece straight into place.
    void bytes(void* data, std::size_t n) {
        char* p = static_cast<char*>(data);
        while (n > 0) {
            if (at_ < have_) {
                const std::size_t take = std::min(n, have_ - at_);
                std::memcpy(p, buffer_.data() + at_, take);
                at_ += take;
                p += take;
                n -= take;
                continue;
            }
            const bool direct = n >= kBuffer;
            wait();
            const ssize_t got = ::recv(fd_, direct ? p : buffer_.data(), direct ? n : kBuffer, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) throw Ended{};
            if (direct) {
                p += got;
                n -= std::size_t(got);
            } else {
                at_ = 0;
                have_ = std::size_t(got);
            }
        }
    }
    std::uint8_t u8() {
        std::uint8_t v = 0;
        bytes(&v, 1);
        return v;
    }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        bytes(&v, sizeof v);
        return v;
    }
    std::string text(std::uint64_t most) {
        const std::uint64_t n = u64();
        if (n > most) throw Garbled{};
        charge(double(n));
        std::string s(n, '\0');
        bytes(s.data(), n);
        return s;
    }
    std::string name() { return text(kMostNameBytes); }

    void reply(bool yes) {
        const std::uint8_t a = yes ? 1 : 0;
        // A child that has gone is found at the next read.
        while (::send(fd_, &a, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
        }
    }

    MatShape shape() {
        MatShape s;
        const std::uint8_t kind = u8();
        if (kind > std::uint8_t(MatValue::Kind::Unsupported)) throw Garbled{};
        s.kind = static_cast<MatValue::Kind>(kind);
        s.what = text(kMostText);
        s.rows = u64();
        s.cols = u64();
        s.rank = u64();
        s.sparse = flag();
        s.stored = u64();
        s.doubles = flag();
        return s;
    }

    MatValue value(int depth) {
        using Kind = MatValue::Kind;
        if (depth > kMostNesting) throw Garbled{};
        charge(sizeof(MatValue));
        const std::uint8_t kind = u8();
        switch (static_cast<Kind>(kind)) {
            case Kind::Dense: return dense();
            case Kind::Sparse: return sparse();
            case Kind::Text: return MatValue(text(std::numeric_limits<std::uint64_t>::max()));
            case Kind::List: {
                const std::uint64_t n = u64();
                MatList list;
                for (std::uint64_t i = 0; i < n; ++i) list.push_back(value(depth + 1));
                return MatValue(std::move(list));
            }
            case Kind::Struct: {
                const auto names = fieldNames();
                return MatValue(MatReading::record(names, values(names, depth)));
            }
            case Kind::StructArray: {
                const std::uint64_t n = u64();
                MatStructArray arr;
                std::shared_ptr<std::vector<std::string>> names;
                for (std::uint64_t i = 0; i < n; ++i) {
                    // the first record states its names; the others may share those before them
                    if (i == 0 || !flag()) names = fieldNames();
                    arr.elements.push_back(MatReading::record(names, values(names, depth)));
                }
                return MatValue(std::move(arr));
            }
            case Kind::Unsupported: return MatValue(MatUnsupported{text(kMostText)});
        }
        throw Garbled{};
    }

private:
    void charge(double bytes) {
        spent_ += bytes;
        if (!(spent_ <= budget_)) throw Garbled{};
    }

    bool flag() {
        const std::uint8_t f = u8();
        if (f > 1) throw Garbled{};
        return f == 1;
    }

    // Waits until the child has sent something, at most the quiet time.
    void wait() {
        using Clock = std::chrono::steady_clock;
        const auto until = Clock::now() + std::chrono::duration<double>(quiet_);
        for (;;) {
            const double left = std::chrono::duration<double>(until - Clock::now()).count();
            if (left <= 0) throw Silent{};
            pollfd pfd{fd_, POLLIN, 0};
            const int ready = poll(&pfd, 1, int(std::min(left * 1000 + 1, 3.6e6)));
            if (ready > 0) return;
            if (ready < 0 && errno != EINTR) throw Ended{};
        }
    }

    static Eigen::Index dimension(std::uint64_t n) {
        if (n > std::uint64_t(std::numeric_limits<int>::max())) throw Garbled{};
        return Eigen::Index(n);
    }

    MatValue dense() {
        const Eigen::Index rows = dimension(u64()), cols = dimension(u64());
        charge(8 * double(rows) * double(cols));
        MatrixXd m(rows, cols);
        char* const p = reinterpret_cast<char*>(m.data());
        const std::size_t total = std::size_t(m.size()) * sizeof(double);
        for (std::size_t done = 0; done < total;) {
            const std::size_t n = std::min(kPiece, total - done);
            bytes(p + done, n);
            done += n;
        }
        return MatValue(std::move(m));
    }

    MatValue sparse() {
        const Eigen::Index rows = dimension(u64()), cols = dimension(u64());
        const std::uint64_t nnz = u64();
        if (nnz > std::uint64_t(std::numeric_limits<int>::max()) || double(nnz) > double(rows) * double(cols))
            throw Garbled{};
        charge(4 * (double(cols) + 1) + 12 * double(nnz));
        SparseD s(rows, cols);
        s.resizeNonZeros(Eigen::Index(nnz));
        int* const outer = s.outerIndexPtr();
        int* const inner = s.innerIndexPtr();
        bytes(outer, (std::size_t(cols) + 1) * sizeof(int));
        bytes(inner, std::size_t(nnz) * sizeof(int));
        bytes(s.valuePtr(), std::size_t(nnz) * sizeof(double));
        if (outer[0] != 0 || std::uint64_t(outer[cols]) != nnz) throw Garbled{};
        for (Eigen::Index c = 0; c < cols; ++c) {
            if (outer[c + 1] < outer[c]) throw Garbled{};
            for (int k = outer[c]; k < outer[c + 1]; ++k)
                if (inner[k] < 0 || inner[k] >= rows || (k > outer[c] && inner[k] <= inner[k - 1])) throw Garbled{};
        }
        return MatValue(std::move(s));
    }

    std::shared_ptr<std::vector<std::string>> fieldNames() {
        const std::uint64_t n = u64();
        if (n == 0) return nullptr;
        auto names = std::make_shared<std::vector<std::string>>();
        std::unordered_set<std::string> seen;
        for (std::uint64_t i = 0; i < n; ++i) {
            charge(sizeof(std::string));
            names->push_back(name());
            if (!seen.insert(names->back()).second) throw Garbled{};
        }
        return names;
    }

    std::vector<MatValue> values(const std::shared_ptr<std::vector<std::string>>& names, int depth) {
        std::vector<MatValue> v;
        const std::size_t n = names ? names->size() : 0;
        v.reserve(n);
        for (std::size_t i = 0; i < n; ++i) v.push_back(value(depth + 1));
        return v;
    }

    int fd_;
    double quiet_, budget_;
    double spent_ = 0;
    std::vector<char> buffer_;
    std::size_t at_ = 0, have_ = 0;  // what of buffer_ is received and not yet taken
};

[[noreturn]] void damaged(const std::string& path, const std::string& why) {
    throw IncompleteMatFile(path, "it could not be read: " + why);
}

// The error for a child that ended without a whole answer, once it is reaped.
[[noreturn]] void endedUnexpectedly(ChildHandle& child, const std::string& path, double cpuSeconds) {
    const int status = child.reap();
    if (status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
        damaged(path, fmt::format("its reading did not end within {:.0f} s of processor time", cpuSeconds));
    if (status >= 0 && WIFSIGNALED(status))
        damaged(path, fmt::format("its reader ended unexpectedly (signal {})", WTERMSIG(status)));
    if (status >= 0 && WIFEXITED(status))
        damaged(path, fmt::format("its reader ended unexpectedly (status {})", WEXITSTATUS(status)));
    damaged(path, "its reader ended unexpectedly");
}

}  // namespace

MatVars readInChild(const std::string& path, const std::vector<std::string>* names, const MatUse& use,
                    const ChildReader& reader, const ChildLimits& limits) {
    struct stat st {};
    const double fileBytes = statToRead(path, st) == 0 && S_ISREG(st.st_mode) ? double(st.st_size) : 0.0;
    const double cpu = limits.cpuSeconds > 0 ? limits.cpuSeconds : 60 + std::floor(fileBytes / (4 << 20));
    const double quiet = limits.quietSeconds > 0 ? limits.quietSeconds : 4 * cpu;
    // What the child holds at its start and what this process may still use,
    // within this process's own limit.
    double address = addressSpaceBytes() + memoryAvailable();
    if (rlimit own{}; getrlimit(RLIMIT_AS, &own) == 0 && own.rlim_cur != RLIM_INFINITY)
        address = std::min(address, double(own.rlim_cur));

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw FileError(path, std::string("could not be read: ") + std::strerror(errno));
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        close(fds[0]);
        close(fds[1]);
        throw FileError(path, std::string("could not be read: ") + std::strerror(err));
    }
    if (pid == 0) {
        close(fds[0]);
        // The child does not outlive the thread that waits for it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(4);
        settleChild(address, cpu);
        // Where no /proc can name the held folder, the library finds the file from there.
        enterHeldFolder(path);
        childMain(fds[1], path, names, use, reader);
    }
    close(fds[1]);
    ChildHandle child(pid, fds[0]);
    In in(child.fd(), quiet, address);
    MatVars out(path);
    std::unordered_set<std::string> named;
    try {
        for (;;) {
            switch (in.u8()) {
                case kAsk: {
                    const std::string name = in.name();
                    const MatShape shape = in.shape();
                    // What use throws ends the child (its handle's destructor) and goes on as it is.
                    in.reply(!use || use(name, shape, out));
                    break;
                }
                case kValue: {
                    std::string name = in.name();
                    if (!named.insert(name).second) throw Garbled{};
                    MatValue v = in.value(0);
                    MatReading::append(out, std::move(name), std::move(v));
                    break;
                }
                case kDone: {
                    const int status = child.reap();
                    if (status >= 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
                        endedUnexpectedly(child, path, cpu);
                    return out;
                }
                case kFailed: {
                    const std::uint8_t kind = in.u8();
                    const std::string file = in.text(kMostText);
                    const auto line = static_cast<long>(in.u64());
                    const std::string text = in.text(kMostText);
                    child.reap();
                    if (kind == kIncomplete)
                        throw line != 0 ? IncompleteMatFile(file, line, text) : IncompleteMatFile(file, text);
                    if (kind == kFile) throw line != 0 ? FileError(file, line, text) : FileError(file, text);
                    if (kind == kOther) throw Error(text);
                    throw Garbled{};
                }
                default: throw Garbled{};
            }
        }
    } catch (const Ended&) {
        endedUnexpectedly(child, path, cpu);
    } catch (const Silent&) {
        child.stop();
        child.reap();
        damaged(path, fmt::format("its reading did not end within {:.0f} s", quiet));
    } catch (const Garbled&) {
        child.stop();
        child.reap();
        damaged(path, "its reader ended unexpectedly (its answer does not decode)");
    }
}

}  // namespace veld
