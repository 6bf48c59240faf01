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
    double nearReach = 0.5;   // and every cell within this many point spacings of it
    double jumpRatio = 2.0;   // conductivity ratio of neighbouring cells that counts as a jump
    double jumpReach = 3.0;   // jumps within this many point spacings of a point are refined
    double jumpSize = 0.05;   // element size at such a jump and its point, times their distance
    double jumpGrowth = 1.15; // largest size ratio of neighbouring elements there
};

// What potkern keeps between its calls on one element mesh: the mesh's
// pattern, order and symbolic factor, the primary potentials at its nodes and
// every worker thread's factor and vectors, so that repeated calls (an
// inversion's forward calculations) allocate nothing large. A call on
// another mesh or with other points frees them and starts anew. A cache
// serves one call at a time; a call that finds it busy works without.
class PotkernCache {
public:
    PotkernCache();
    ~PotkernCache();
    PotkernCache(const PotkernCache&) = delete;
    PotkernCache& operator=(const PotkernCache&) = delete;
    void clear();  // frees everything

    struct Impl;
    Impl& state() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// phi(p, s): potential at observation point p for 1 A injected at source s, V.
// A point that coincides with its source gets +Inf. Without a cache the
// process's own one is used.
Eigen::MatrixXd potkern(const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                        const Eigen::MatrixXd& sigma, const Eigen::VectorXd& sx,
                        const Eigen::VectorXd& sz, const Eigen::VectorXd& px,
                        const Eigen::VectorXd& pz, const PotkernSettings& settings = {},
                        PotkernCache* cache = nullptr);

}  // namespace veld
