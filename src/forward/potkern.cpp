#include "forward/potkern.hpp"

#include "base/error.hpp"
#include "base/memory.hpp"
#include "base/workteam.hpp"
#include "forward/elementmesh.hpp"
#include "forward/femsystem.hpp"
#include "forward/ldlfactor.hpp"
#include "forward/sourceloads.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>


namespace veld {

namespace {

using fe::ElementMesh;
using fe::Source;

// Worker threads for count tasks: settings.threads, or all cores for 0.
int workerCount(int threads, int count) {
    const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(threads > 0 ? threads : hw, 1, std::max(count, 1));
}

void checkInput(const Eigen::VectorXd& xg, const Eigen::VectorXd& zg, const Eigen::MatrixXd& sg,
                const Eigen::VectorXd& sx, const Eigen::VectorXd& sz, const Eigen::VectorXd& px,
                const Eigen::VectorXd& pz) {
    const int nxg = static_cast<int>(xg.size()), nzg = static_cast<int>(zg.size());
    if (nxg < 2 || nzg < 2) throw Error("The forward calculation: the grid needs at least two nodes along x and z");
    for (int i = 0; i + 1 < nxg; ++i)
        if (!std::isfinite(xg[i]) || !std::isfinite(xg[i + 1]) || !(xg[i + 1] > xg[i]))
            throw Error(fmt::sprintf("The forward calculation: cell %d along x has no positive width", i + 1));
    for (int i = 0; i + 1 < nzg; ++i)
        if (!std::isfinite(zg[i]) || !std::isfinite(zg[i + 1]) || !(zg[i + 1] > zg[i]))
            throw Error(fmt::sprintf("The forward calculation: cell %d in depth has no positive thickness", i + 1));
    if (sg.rows() != nzg - 1 || sg.cols() != nxg - 1)
        throw Error(fmt::sprintf("The forward calculation: conductivities are %dx%d, the grid has %dx%d cells",
                                 static_cast<int>(sg.rows()), static_cast<int>(sg.cols()), nzg - 1, nxg - 1));
    for (int j = 0; j + 1 < nxg; ++j)
        for (int i = 0; i + 1 < nzg; ++i)
            if (!std::isfinite(sg(i, j)) || !(sg(i, j) > 0))
                throw Error(
                    fmt::sprintf("The forward calculation: conductivity %g of cell (%d,%d) is "
                                 "not positive and finite",
                                 sg(i, j), i + 1, j + 1));
    if (sx.size() != sz.size()) throw Error("The forward calculation: source positions sx and sz differ in length");
    if (px.size() != pz.size())
        throw Error("The forward calculation: observation positions px and pz differ in length");
    auto inside = [&](double vx, double vz) {
        return std::isfinite(vx) && std::isfinite(vz) && vx >= xg[0] && vx <= xg[nxg - 1] && vz >= zg[0] &&
               vz <= zg[nzg - 1];
    };
    for (Eigen::Index i = 0; i < sx.size(); ++i)
        if (!inside(sx[i], sz[i]))
            throw Error(fmt::sprintf("The forward calculation: source %d at x=%g, z=%g lies outside the grid",
                                     static_cast<int>(i + 1), sx[i], sz[i]));
    for (Eigen::Index i = 0; i < px.size(); ++i)
        if (!inside(px[i], pz[i]))
            throw Error(
                fmt::sprintf("The forward calculation: observation point %d at x=%g, z=%g lies outside the grid",
                             static_cast<int>(i + 1), px[i], pz[i]));
}

// The observation points on the mesh (snapped onto a node line within a
// tiny tolerance), read from the four nodes of their element with the
// bilinear weights.
struct Observation {
    Eigen::VectorXd x, z;
    std::vector<std::array<int, 4>> nodes;
    std::vector<std::array<double, 4>> weights;
};

Observation observation(const ElementMesh& mesh, const Eigen::VectorXd& px, const Eigen::VectorXd& pz) {
    const int np = static_cast<int>(px.size());
    Observation o{px, pz, std::vector<std::array<int, 4>>(np), std::vector<std::array<double, 4>>(np)};
    for (int p = 0; p < np; ++p) {
        int cx, cz, c0, c1;
        double tx, tz;
        fe::touching(mesh.x, o.x[p], c0, c1);
        fe::touching(mesh.z, o.z[p], c0, c1);
        fe::locate(mesh.x, o.x[p], cx, tx);
        fe::locate(mesh.z, o.z[p], cz, tz);
        o.nodes[p] = {mesh.node(cx, cz), mesh.node(cx + 1, cz), mesh.node(cx + 1, cz + 1), mesh.node(cx, cz + 1)};
        o.weights[p] = {(1 - tx) * (1 - tz), tx * (1 - tz), tx * tz, (1 - tx) * tz};
    }
    return o;
}

// Adds the exact primary potentials to phi; a point on its source gets +Inf.
void addPrimary(const std::vector<Source>& src, const Observation& obs, Eigen::MatrixXd& phi) {
    const int ns = static_cast<int>(src.size()), np = static_cast<int>(obs.x.size());
    for (int s = 0; s < ns; ++s) {
        const Source& S = src[s];
        const double c = 1.0 / (4.0 * fe::kPi * S.sigma0);
        for (int p = 0; p < np; ++p) {
            double dx = obs.x[p] - S.x, dz1 = obs.z[p] - S.z, dz2 = obs.z[p] - S.zi;
            double r1 = std::sqrt(dx * dx + dz1 * dz1), r2 = std::sqrt(dx * dx + dz2 * dz2);
            if (r1 == 0) {
                phi(p, s) = std::numeric_limits<double>::infinity();
                continue;
            }
            phi(p, s) += c * (1.0 / r1 + 1.0 / r2);
        }
    }
}

// The wavenumbers of the back transform for the distances between the
// sources (and their images) and the points, in a section of the given
// conductivity contrast; count of them unless 0.
Wavenumbers transformWavenumbers(const ElementMesh& mesh, const std::vector<Source>& src, const Observation& obs,
                                 double contrast, int count) {
    const Eigen::VectorXd& x = mesh.x;
    const Eigen::VectorXd& z = mesh.z;
    const int nxc = mesh.nxn() - 1, nzc = mesh.nzn() - 1;
    double rmin = std::numeric_limits<double>::infinity(), rmax = 0;
    for (const Source& S : src)
        for (Eigen::Index p = 0; p < obs.x.size(); ++p) {
            double dx = obs.x[p] - S.x;
            for (double zs : {S.z, S.zi}) {
                double dz = obs.z[p] - zs;
                double r = std::sqrt(dx * dx + dz * dz);
                if (r > 0) {
                    rmin = std::min(rmin, r);
                    rmax = std::max(rmax, r);
                }
            }
        }
    // The secondary potential varies on no scale finer than the cells, and
    // reaches beyond the survey (layers, images): the fit covers the distances
    // from the smallest cell up to three times the largest distance (over a
    // resistive basement the images reach far; a wider range only costs
    // wavenumbers).
    const double hmin = std::min((x.tail(nxc) - x.head(nxc)).minCoeff(), (z.tail(nzc) - z.head(nzc)).minCoeff());
    if (!(rmax > 0)) rmax = x[nxc] - x[0];
    rmin = std::max(rmin, hmin);
    rmax = std::max(rmax * 3.0, 10.0 * rmin);
    // The data are differences of potentials, and where the ground is far more
    // conductive than at a source its secondary potential is many times the
    // total: a dipole-dipole datum at six spacings shows about 15 times the
    // conductivity contrast times the fit's misfit. The misfit is held below
    // 5e-5 over the section's contrast (4e-5 cost one more wavenumber over a
    // tenfold contrast and gained a hundredth of a percent on such data).
    return fitWavenumbers(rmin, rmax, count, std::clamp(5e-5 / contrast, 1e-8, 1e-4));
}

// One worker thread's factor and vectors, kept for the mesh.
struct Worker {
    std::vector<double> Lx, D, work;   // factor values of the last wavenumber; a zero workspace
    std::vector<double> av, avN, a1v;  // matrix in pivot order; it and the unit one in node order
    std::vector<double> up, rhs;       // primary and load of one source, node order
    std::vector<double> block;         // loads, then solutions, of a block of sources: pivot order, interleaved
    Eigen::MatrixXd y, zu;             // the points' forward solves; solutions on their paths

    // Bytes a worker takes on a system of n nodes, nnz entries of the upper
    // triangle and lnz of the factor, for np points whose paths have nu rows;
    // its thread's own share included.
    static double bytesFor(double n, double nnz, double lnz, double nu, double np) {
        return 8 * lnz + 8 * 4 * n + 8 * 3 * nnz + 8.0 * fe::kBlock * n + 8 * nu * (np + fe::kBlock) + threadBytes();
    }

    double bytes() const {
        auto of = [](const auto& v) { return double(v.capacity()) * sizeof(v[0]); };
        return of(Lx) + of(D) + of(work) + of(av) + of(avN) + of(a1v) + of(up) + of(rhs) + of(block) +
               8.0 * double(y.size() + zu.size());
    }

    void ready(const fe::MeshSystem& system) {
        const int nn = system.F.n;
        const std::size_t nnz = system.pi.size();
        Lx.resize(system.F.Li.size());
        D.resize(nn);
        work.assign(nn, 0.0);
        av.resize(nnz);
        avN.resize(nnz);
        a1v.resize(nnz);
        up.resize(nn);
        rhs.assign(nn, 0.0);
        block.resize(static_cast<std::size_t>(nn) * fe::kBlock);
    }
};

// Entries of the upper triangle of the 9-point pattern on nxn by nzn nodes.
double ninePointEntries(double nxn, double nzn) {
    const double a = nxn, b = nzn;
    return a * b + (a - 1) * b + a * (b - 1) + 2 * (a - 1) * (b - 1);
}

// The bytes of a calculation on a mesh of n nodes (nxn by nzn) whose system
// has nnz entries in its upper triangle, for np points, ns sources and nk
// wavenumbers.
struct Footprint {
    double n, nnz;
    int np, ns, nk, nxn, nzn;

    // Building the system whose factor holds lnz entries: what it keeps, and
    // on top the fill-reducing order's and the renumbering's work at their
    // peak.
    double building(double lnz) const {
        const double work = std::max(fe::orderBytes(n, nnz), 8 * nnz + 20 * n);
        return kept(lnz) + work;
    }
    // What the built system keeps: pattern, order; factor; paths.
    double kept(double lnz) const { return 12 * n + 28 * nnz + 12 * n + 12 * lnz + 8 * n; }
    double worker(double lnz, double nu) const { return Worker::bytesFor(n, nnz, lnz, nu, np); }
    // One call beside its workers: the matrices of its conductivities, the
    // results per wavenumber, the primary table and the loads near the
    // sources.
    double call(double table) const {
        return 32 * nnz + 8.0 * nk * np * ns + 16.0 * np * ns + table + 32.0 * 64 * nk * ns;
    }
};

}  // namespace

struct PotkernCache::Impl {
    std::mutex busy;  // held by the call that uses the cache
    fe::MeshSystem system;
    fe::PrimaryTable table;
    std::vector<std::unique_ptr<Worker>> workers;

    void clear() {
        workers.clear();
        system = {};
        table.clear();
    }

    // The system of the mesh and the points; everything kept is dropped
    // when they are new, the primary table's memory kept for its next
    // values. beforeFactor and stepDone as MeshSystem::build takes them.
    void prepare(const ElementMesh& mesh, const Observation& obs,
                 const std::function<void(std::int64_t)>& beforeFactor, const std::function<bool()>& stop,
                 const std::function<void()>& stepDone) {
        if (system.serves(mesh.x, mesh.z, obs.x, obs.z)) return;
        workers.clear();
        system = {};
        table.clear(true);
        try {
            system.build(mesh.x, mesh.z, obs.x, obs.z, obs.nodes, obs.weights, beforeFactor, stop, stepDone);
        } catch (...) {
            clear();
            throw;
        }
    }

    double bytes() const { return system.bytes() + table.bytes() + workerBytes(); }
    double workerBytes() const {
        double b = 0;
        for (const auto& w : workers)
            if (w) b += w->bytes();
        return b;
    }

    // The end of a call: what is kept may hold its share of the memory
    // available (at most kPotkernCacheMost): the workers' factors are freed
    // first, then the system and the table. They go back to the system where
    // the work ends for a person (base/memory.hpp), not after every call.
    void finish() {
        const double avail = memoryAvailable(), held = bytes();
        const double share = std::min(kPotkernCacheShare * (avail + held), kPotkernCacheMost);
        if (held > share) {
            workers.clear();
            if (bytes() > share) clear();
        }
    }
};

namespace {

PotkernCache& sharedCache() {
    static PotkernCache cache;
    return cache;
}

// The cache a call works in: the given one or the process's own, or a
// temporary one when that is busy.
class CacheLease {
public:
    explicit CacheLease(PotkernCache* given) {
        PotkernCache& shared = given ? *given : sharedCache();
        std::unique_lock<std::mutex> l(shared.state().busy, std::try_to_lock);
        if (l.owns_lock()) {
            impl_ = &shared.state();
            lock_ = std::move(l);
        }
    }
    PotkernCache::Impl& impl() { return *impl_; }

private:
    PotkernCache own_;
    std::unique_lock<std::mutex> lock_;
    PotkernCache::Impl* impl_ = &own_.state();
};

// How far a call has come, in ticks, told to its progress in order. A
// wavenumber counts its factorisation and each of its blocks of sources as
// kTicks; building the mesh's system counts as much as a wavenumber on every
// worker, in equal steps, and a system kept from an earlier call as built at
// once.
class Advance {
public:
    static constexpr std::int64_t kTicks = 1024;
    Advance(Progress* progress, std::int64_t total) : progress_(progress), total_(std::max<std::int64_t>(total, 1)) {}
    void add(std::int64_t ticks) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ += ticks;
        if (progress_ && ticks > 0) progress_->update(double(done_) / double(total_));
    }
    double fraction() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return double(done_) / double(total_);
    }

private:
    Progress* progress_;
    const std::int64_t total_;
    std::int64_t done_ = 0;
    mutable std::mutex mutex_;
};

// The system of one call: stiffness and mass with the elements'
// conductivities, in node and in pivot order, and the sources' loads.
struct CallSystem {
    const fe::MeshSystem& mesh;
    const fe::SourceLoads& loads;
    const Wavenumbers& wn;
    int ns;
    std::vector<double> sval, mval, svalP, mvalP;
};

void assemble(const ElementMesh& mesh, CallSystem& cs) {
    fe::assemble(mesh.x, mesh.z, mesh.sigma, cs.mesh.pat, cs.sval, cs.mval);
    const std::size_t nnz = cs.sval.size();
    cs.svalP.resize(nnz);
    cs.mvalP.resize(nnz);
    for (std::size_t q = 0; q < nnz; ++q) {
        cs.svalP[cs.mesh.pivotEntry[q]] = cs.sval[q];
        cs.mvalP[cs.mesh.pivotEntry[q]] = cs.mval[q];
    }
}

// The secondary potentials at the points of every source for wavenumber kk,
// times its weight, added to acc: the system factorised, the loads solved
// forward only, (L D)^-1 P b, in blocks, and read at the points through
// their paths.
void solveWavenumber(const CallSystem& cs, Worker& w, int kk, Eigen::MatrixXd& acc,
                     const std::function<bool()>& stop, Advance& advance) {
    const fe::MeshSystem& M = cs.mesh;
    const double k = cs.wn.k[kk], k2 = k * k;
    const int nnz = static_cast<int>(cs.sval.size());
    for (int q = 0; q < nnz; ++q) {
        w.av[q] = cs.svalP[q] + k2 * cs.mvalP[q];
        w.avN[q] = cs.sval[q] + k2 * cs.mval[q];
        w.a1v[q] = M.s1val[q] + k2 * M.m1val[q];
    }
    std::int64_t told = 0;
    const auto rows = [&](double done) {
        const auto ticks = static_cast<std::int64_t>(done * Advance::kTicks);
        advance.add(ticks - told);
        told = ticks;
    };
    if (!M.F.factorize(M.pp, M.pi, w.av.data(), w.Lx.data(), w.D.data(), w.work.data(), stop, rows)) {
        std::fill(w.work.begin(), w.work.end(), 0.0);
        if (stop && stop()) throw fe::Stopped{};
        throw Error("The forward calculation: factorisation failed");
    }
    advance.add(Advance::kTicks - told);
    M.paths.solve(M.F, w.Lx.data(), w.y);
    const double wk = cs.wn.w[kk];
    const int nu = static_cast<int>(M.paths.pivots.size());
    for (int first = 0; first < cs.ns; first += fe::kBlock) {
        if (stop && stop()) throw fe::Stopped{};
        const int count = std::min(fe::kBlock, cs.ns - first);
        std::fill(w.block.begin(), w.block.end(), 0.0);
        for (int s = first; s < first + count; ++s)
            cs.loads.load(s, kk, M.pat, w.avN.data(), w.a1v.data(), M.pinv, w.up.data(), w.rhs.data(),
                          w.block.data() + (s - first), fe::kBlock);
        fe::forwardSolve(M.F, w.Lx.data(), w.block.data());
        w.zu.resize(nu, count);
        for (int r = 0; r < nu; ++r) {
            const int j = M.paths.pivots[r];
            const double* xj = w.block.data() + static_cast<std::size_t>(j) * fe::kBlock;
            const double dinv = 1.0 / w.D[j];
            for (int s = 0; s < count; ++s) w.zu(r, s) = xj[s] * dinv;
        }
        acc.middleCols(first, count).noalias() += wk * (w.y.transpose() * w.zu);
        advance.add(Advance::kTicks);
    }
}

// The secondary potentials at the points: every wavenumber solved on a
// worker of the team, its result kept apart and the results summed in order
// afterwards (the back transform), so that the sum does not depend on the
// number of threads.
Eigen::MatrixXd secondary(PotkernCache::Impl& C, const ElementMesh& mesh, const std::vector<Source>& src,
                          const Wavenumbers& wn, const PotkernSettings& settings, WorkTeam& team, double tableBytes,
                          const std::function<bool()>& stop, Advance& advance) {
    const std::map<double, int> depthGroup = fe::depthGroups(src);
    C.table.prepare(mesh.x, mesh.z, src, depthGroup, wn.k, team, tableBytes);
    const fe::SourceLoads loads(mesh, src, depthGroup, C.table, wn, settings, team);
    CallSystem cs{C.system, loads, wn, static_cast<int>(src.size()), {}, {}, {}, {}};
    assemble(mesh, cs);

    const int nk = static_cast<int>(wn.k.size()), np = static_cast<int>(C.system.ox.size());
    const int nworkers = std::min(static_cast<int>(team.size()), nk);
    std::vector<Eigen::MatrixXd> partial(nk, Eigen::MatrixXd::Zero(np, cs.ns));
    C.workers.resize(std::max<std::size_t>(C.workers.size(), static_cast<std::size_t>(nworkers)));
    std::atomic<int> nextK{0};
    team.forEach(static_cast<std::uint32_t>(nworkers), [&](std::uint32_t t) {
        if (!C.workers[t]) C.workers[t] = std::make_unique<Worker>();
        Worker& w = *C.workers[t];
        w.ready(C.system);
        for (int kk = nextK++; kk < nk; kk = nextK++) {
            if (stop && stop()) throw fe::Stopped{};
            solveWavenumber(cs, w, kk, partial[kk], stop, advance);
        }
    });
    Eigen::MatrixXd phi = Eigen::MatrixXd::Zero(np, cs.ns);
    for (const Eigen::MatrixXd& p : partial) phi += p;
    return phi;
}

}  // namespace

PotkernCache::PotkernCache() : impl_(std::make_unique<Impl>()) {}
PotkernCache::~PotkernCache() = default;
void PotkernCache::clear() {
    std::lock_guard<std::mutex> lock(impl_->busy);
    impl_->clear();
    releaseMemory();
}

double PotkernCache::bytes() const {
    std::lock_guard<std::mutex> lock(impl_->busy);
    return impl_->bytes();
}

double potkernLeastBytes(double nxn, double nzn, double np) {
    const Footprint need{nxn * nzn, ninePointEntries(nxn, nzn), 0, 0, 0, 0, 0};
    // Each node's column of the factor holds at least as many entries as the
    // narrower side has nodes or the elimination has levels, whichever is
    // fewer (a grid of a few rows is nearly banded).
    const double lnz = std::max(need.nnz, need.n * std::min(std::min(nxn, nzn), std::log2(std::max(need.n, 2.0))));
    return need.building(lnz) + Worker::bytesFor(need.n, need.nnz, lnz, np, np);
}

double potkernBytes(const Eigen::VectorXd& xg, const Eigen::VectorXd& zg, const Eigen::MatrixXd& sg,
                    const Eigen::VectorXd& sx, const Eigen::VectorXd& sz, const Eigen::VectorXd& px,
                    const Eigen::VectorXd& pz, const PotkernSettings& settings, int threads) {
    checkInput(xg, zg, sg, sx, sz, px, pz);
    const ElementMesh mesh = fe::elementMesh(xg, zg, sg, sx, sz, px, pz, settings);
    const int ns = static_cast<int>(sx.size()), np = static_cast<int>(px.size());
    if (ns == 0 || np == 0 || mesh.sigma.minCoeff() == mesh.sigma.maxCoeff()) return 0;
    const std::vector<Source> src = fe::placeSources(mesh, sx, sz);
    const Observation obs = observation(mesh, px, pz);
    const Wavenumbers wn = transformWavenumbers(mesh, src, obs, sg.maxCoeff() / sg.minCoeff(), settings.wavenumbers);
    const int nk = static_cast<int>(wn.k.size());
    const Footprint need{double(mesh.nodes()), ninePointEntries(mesh.nxn(), mesh.nzn()), np, ns, nk,
                         mesh.nxn(), mesh.nzn()};
    const double table = fe::PrimaryTable::bytesFor(mesh.x, mesh.z, src, fe::depthGroups(src), nk,
                                                    std::min(fe::PrimaryTable::kTableBytes, 0.25 * memoryAvailable()));
    fe::MeshSystem system;
    double lnz = 0;
    system.build(mesh.x, mesh.z, obs.x, obs.z, obs.nodes, obs.weights,
                 [&](std::int64_t entries) { lnz = double(entries); });
    const int workers = std::min(threads > 0 ? threads : workerCount(settings.threads, nk), nk);
    return std::max(need.building(lnz), need.call(table) + system.bytes() +
                                            workers * need.worker(lnz, double(system.paths.pivots.size())));
}

double potkernMeshBytes(const Eigen::VectorXd& xg, const Eigen::VectorXd& zg, const Eigen::MatrixXd& sg,
                        const Eigen::VectorXd& sx, const Eigen::VectorXd& sz, const Eigen::VectorXd& px,
                        const Eigen::VectorXd& pz, const PotkernSettings& settings, double enough) {
    checkInput(xg, zg, sg, sx, sz, px, pz);
    const ElementMesh mesh = fe::elementMesh(xg, zg, sg, sx, sz, px, pz, settings);
    const int ns = static_cast<int>(sx.size()), np = static_cast<int>(px.size());
    if (ns == 0 || np == 0) return 0;
    const std::vector<Source> src = fe::placeSources(mesh, sx, sz);
    const Observation obs = observation(mesh, px, pz);
    const Wavenumbers wn = transformWavenumbers(mesh, src, obs, sg.maxCoeff() / sg.minCoeff(), settings.wavenumbers);
    const int nk = static_cast<int>(wn.k.size());
    const Footprint need{double(mesh.nodes()), ninePointEntries(mesh.nxn(), mesh.nzn()), np, ns, nk,
                         mesh.nxn(), mesh.nzn()};
    const double table = fe::PrimaryTable::bytesFor(mesh.x, mesh.z, src, fe::depthGroups(src), nk,
                                                    std::min(fe::PrimaryTable::kTableBytes, 0.25 * memoryAvailable()));
    // Numbered along the narrower side, every node's column of the factor
    // reaches at most one line of nodes and a corner further; the fill-reducing
    // order fills far less on such meshes, and every path can be whole.
    const double band = need.n * (double(std::min(mesh.nxn(), mesh.nzn())) + 2);
    const double bound = std::max(need.building(band), need.call(table) + need.kept(band) + need.worker(band, need.n));
    if (bound <= enough) return bound;
    // Counted, not stored: the count ends the build. The points' paths in the
    // factor are their nodes' ancestors in the elimination tree.
    struct Counted {
        double entries, pathRows;
    };
    double lnz = need.nnz, nu = np;
    try {
        fe::MeshSystem system;
        namingOutOfMemory("Counting the forward calculation's need", [&] {
            system.build(mesh.x, mesh.z, obs.x, obs.z, obs.nodes, obs.weights, [&](std::int64_t entries) {
                const std::vector<int>& parent = system.F.parent;
                std::vector<char> onPath(parent.size(), 0);
                double rows = 0;
                for (std::size_t p = 0; p < obs.nodes.size(); ++p)
                    for (int v = 0; v < 4; ++v) {
                        if (obs.weights[p][v] == 0) continue;
                        for (int j = system.pinv[obs.nodes[p][v]]; j >= 0 && !onPath[j]; j = parent[j]) {
                            onPath[j] = 1;
                            ++rows;
                        }
                    }
                throw Counted{double(entries), rows};
            });
        });
    } catch (const Counted& c) {
        lnz = c.entries;
        nu = c.pathRows;
    }
    return std::max(need.building(lnz), need.call(table) + need.kept(lnz) + need.worker(lnz, nu));
}

Eigen::MatrixXd potkern(const Eigen::VectorXd& xg, const Eigen::VectorXd& zg, const Eigen::MatrixXd& sg,
                        const Eigen::VectorXd& sx, const Eigen::VectorXd& sz, const Eigen::VectorXd& px,
                        const Eigen::VectorXd& pz, const PotkernSettings& settings, PotkernCache* given) {
    checkInput(xg, zg, sg, sx, sz, px, pz);
    const ElementMesh mesh = fe::elementMesh(xg, zg, sg, sx, sz, px, pz, settings);
    const int ns = static_cast<int>(sx.size()), np = static_cast<int>(px.size());
    Eigen::MatrixXd phi = Eigen::MatrixXd::Zero(np, ns);
    if (ns == 0 || np == 0) return phi;
    const std::vector<Source> src = fe::placeSources(mesh, sx, sz);
    const Observation obs = observation(mesh, px, pz);
    // A ground of one conductivity has no secondary potential.
    if (mesh.sigma.minCoeff() == mesh.sigma.maxCoeff()) {
        addPrimary(src, obs, phi);
        return phi;
    }
    const Wavenumbers wn = transformWavenumbers(mesh, src, obs, sg.maxCoeff() / sg.minCoeff(), settings.wavenumbers);
    const int nk = static_cast<int>(wn.k.size());

    // The mesh's system and the primary table outlive the call in the cache
    // while they hold at most their share of the memory available; the
    // workers' factors go when it ends.
    CacheLease lease(given);
    PotkernCache::Impl& C = lease.impl();
    const Footprint need{double(mesh.nodes()), ninePointEntries(mesh.nxn(), mesh.nzn()), np, ns, nk,
                         mesh.nxn(), mesh.nzn()};
    const std::string subject = fmt::sprintf("the forward calculation on an element mesh of %dx%d nodes",
                                             mesh.nzn(), mesh.nxn());
    const double tableBytes = std::min(fe::PrimaryTable::kTableBytes, 0.25 * memoryAvailable());
    Progress* progress = settings.progress;
    const std::function<bool()> stop =
        progress ? std::function<bool()>([progress] { return progress->cancelled(); }) : std::function<bool()>();
    const bool build = !C.system.serves(mesh.x, mesh.z, obs.x, obs.z);
    const std::int64_t perWavenumber = (1 + (ns + fe::kBlock - 1) / fe::kBlock) * Advance::kTicks;
    const std::int64_t buildTicks = std::min(workerCount(settings.threads, nk), nk) * perWavenumber;
    Advance advance(progress, buildTicks + nk * perWavenumber);
    int stepsBuilt = 0;
    const auto stepBuilt = [&] {
        ++stepsBuilt;
        const int n = fe::MeshSystem::kSteps;
        advance.add(buildTicks * stepsBuilt / n - buildTicks * (stepsBuilt - 1) / n);
    };
    try {
        if (build) {
            // A factor holds at least the matrix's entries: refused early when
            // not even that fits, and exactly once the factor is counted. An
            // order that a stop left running holds its memory until it ends.
            requireMemory(need.building(need.nnz) + need.worker(need.nnz, np) + fe::runningOrderBytes(), subject);
            namingOutOfMemory("The forward calculation's element system", [&] {
                C.prepare(
                    mesh, obs,
                    [&](std::int64_t lnz) {
                        requireMemory(need.building(double(lnz)) + need.worker(double(lnz), np), subject);
                    },
                    stop, stepBuilt);
            });
        } else {
            advance.add(buildTicks);
        }
        // As many workers as fit what is left.
        const double perWorker = need.worker(double(C.system.F.Li.size()), double(C.system.paths.pivots.size()));
        // A table to be made anew fills the memory the last one kept first.
        const double table =
            C.table.holds(src, wn.k)
                ? 0.0
                : std::max(0.0, fe::PrimaryTable::bytesFor(mesh.x, mesh.z, src, fe::depthGroups(src), nk, tableBytes) -
                                    C.table.bytes());
        const double callBytes = need.call(table);
        const int wanted = workerCount(settings.threads, nk);
        const double avail = memoryAvailableFor(callBytes + wanted * perWorker);
        const int fit = static_cast<int>(std::min(std::floor((avail - callBytes) / perWorker), 1e6));
        if (fit < 1) throw MemoryShortage(subject, callBytes + perWorker, avail);
        WorkTeam team(static_cast<unsigned>(std::min(wanted, fit)));
        phi = namingOutOfMemory("The forward calculation", [&] {
            return secondary(C, mesh, src, wn, settings, team, tableBytes, stop, advance);
        });
    } catch (const fe::Stopped&) {
        C.finish();
        throw WorkCancelled("Forward calculation", advance.fraction());
    } catch (...) {
        C.finish();
        throw;
    }
    C.finish();
    addPrimary(src, obs, phi);
    return phi;
}

}  // namespace veld
