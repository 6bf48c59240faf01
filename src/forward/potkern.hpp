#pragma once
// Point-source potentials of a 2-D conductivity section (2.5-D finite elements).
//
// The ground is the rectangle grid x (node columns) by z (node depths, the first
// one the surface); sigma holds one conductivity per cell, rows along depth and
// columns along x. For every source the half-space potential of the conductivity
// at the source (with its image in the surface) is exact; the secondary potential
// is solved with bilinear elements per wavenumber of the cosine transform along
// strike and transformed back with weights fitted to the survey's distances.
// The surface and the outer sides and bottom carry the natural (no-flux)
// condition of the secondary potential (more accurate here than a mixed
// condition). The elements keep the grid's lines, add lines through every
// point, are small at the points and grow away from them, and reach beyond
// the grid.
//
// The steps, in the order potkern takes them:
// - the element mesh, its lines and their grading: forward/elementmesh.hpp;
// - the sources, their primary potentials and the loads of the secondary
//   ones: forward/sourceloads.hpp;
// - the wavenumbers and weights of the back transform:
//   forward/wavenumbers.hpp;
// - the pattern, the element matrices and their assembly, and what of them
//   is kept per mesh: forward/femsystem.hpp;
// - the fill-reducing order, the factorisation and the forward solves read
//   at the observation points: forward/ldlfactor.hpp;
// - the wavenumber loop on the worker threads and the back transform, the
//   workspace kept between calls: potkern.cpp.
#include <Eigen/Dense>
#include <memory>
#include <vector>

#include "base/progress.hpp"
#include "forward/wavenumbers.hpp"

namespace veld {

struct PotkernSettings {
    int threads = 0;          // worker threads for the wavenumbers, 0 = all cores
    int wavenumbers = 0;      // 0 = the fewest (up to 20) that fit the distances closely enough for the contrasts
    double nearSize = 0.1;    // element size at the points, times their smallest distance
    double growth = 1.5;      // largest size ratio of neighbouring elements along x
    double growthZ = 1.4;     // the same in depth
    double farGrowth = 5.0;   // the same beyond the grid
    int nearCells = 4;        // cells around a source whose primary is integrated, not interpolated
    double nearReach = 0.5;   // and, where points lie close together elsewhere, those as close as the
                              // farthest of them, up to this many point spacings
    double closeRatio = 0.1;  // close together: the smallest point spacing below this times the source's
    double jumpRatio = 2.0;   // conductivity ratio of neighbouring cells that counts as a jump
    double jumpReach = 3.0;   // jumps within this many point spacings of a point are refined
    double jumpSize = 0.05;   // element size at such a jump and its point, times their distance
    double jumpGrowth = 1.15; // largest size ratio of neighbouring elements there
    // When given, the calculation stops (WorkCancelled) soon after its
    // cancelled() turns true: between wavenumbers, blocks of sources and
    // inside a factorisation; and it hears how far the calculation came:
    // the steps of building the mesh's system (all at once when a system
    // kept from an earlier call serves), and every wavenumber's
    // factorisation, row by row, and its blocks of sources. Called from the
    // worker threads.
    Progress* progress = nullptr;
};

// The default settings, stopped when progress is cancelled.
inline PotkernSettings stoppedBy(Progress& progress) {
    PotkernSettings s;
    s.progress = &progress;
    return s;
}

// What potkern keeps between its calls on one element mesh: the mesh's
// pattern, order and symbolic factor, the primary potentials at its nodes and
// the worker threads' factors and vectors, so that repeated calls (an
// inversion's forward calculations) do not build them again. When a call
// ends what is kept holds at most kPotkernCacheShare of the memory available
// and at most kPotkernCacheMost bytes: beyond that the workers' memory goes
// back to the system, and then the rest. A call on another mesh or with other
// points frees what is kept and starts anew. A cache serves one call at a
// time; a call that finds it busy works without.
inline constexpr double kPotkernCacheShare = 0.25, kPotkernCacheMost = 512e6;

class PotkernCache {
public:
    PotkernCache();
    ~PotkernCache();
    PotkernCache(const PotkernCache&) = delete;
    PotkernCache& operator=(const PotkernCache&) = delete;
    void clear();  // frees everything
    double bytes() const;  // what it holds

    struct Impl;
    Impl& state() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// phi(p, s): potential at observation point p for 1 A injected at source s, V.
// A point that coincides with its source gets +Inf. Without a cache the
// process's own one is used. Before it allocates, the calculation's memory is
// estimated: it runs on as many worker threads as fit what is available
// (base/memory.hpp) and throws MemoryShortage, naming the element mesh, when
// not even one does.
Eigen::MatrixXd potkern(const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                        const Eigen::MatrixXd& sigma, const Eigen::VectorXd& sx,
                        const Eigen::VectorXd& sz, const Eigen::VectorXd& px,
                        const Eigen::VectorXd& pz, const PotkernSettings& settings = {},
                        PotkernCache* cache = nullptr);

// The least bytes a call of potkern takes on a grid of nxn by nzn nodes with
// np points: its element mesh has at least the grid's nodes, and its factor
// per node at least as many entries as the narrower side has nodes or the
// elimination has levels; one worker thread.
double potkernLeastBytes(double nxn, double nzn, double np);

// The bytes a call of potkern on this grid takes at its peak on one worker
// thread, as the call counts them before it allocates: on the element mesh
// of the ground sigma, with the wavenumbers of its contrast (a ground of one
// conductivity has the coarsest mesh of the grid: contrasts near the points
// only refine it). Counts the factor's entries in memory proportional to the
// mesh's nodes and stores no factor; for a check before the work that needs
// the forward calculation begins. Where a bound on the need, a factor as wide
// as a band along the mesh's narrower side, is at most `enough`, that bound
// is returned uncounted (the count orders the whole mesh).
double potkernMeshBytes(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& sigma,
                        const Eigen::VectorXd& sx, const Eigen::VectorXd& sz, const Eigen::VectorXd& px,
                        const Eigen::VectorXd& pz, const PotkernSettings& settings = {}, double enough = 0);

// The bytes a call of potkern with these arguments takes at its peak, by the
// estimate it checks before allocating, on `threads` worker threads (0: as
// many as it would start when memory is plenty). Builds the element mesh and
// its system's pattern to count them; for tests and benchmarks.
double potkernBytes(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const Eigen::MatrixXd& sigma,
                    const Eigen::VectorXd& sx, const Eigen::VectorXd& sz, const Eigen::VectorXd& px,
                    const Eigen::VectorXd& pz, const PotkernSettings& settings = {}, int threads = 0);

}  // namespace veld
