#pragma once
// The sources of the point-source potentials (forward/potkern.hpp) and the
// loads of their secondary potentials. The primary potential of a source is
// that of a half-space of the conductivity at the source; the secondary one
// is driven by -int (sigma - sigma0) (grad up . grad v + k^2 up v) over the
// elements whose conductivity is not sigma0, with up interpolated from the
// nodes, -(A - sigma0 A1) up, except on the cells near the source, which
// are integrated with the exact primary.
#include <Eigen/Dense>
#include <array>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "base/workteam.hpp"
#include "forward/elementmesh.hpp"
#include "forward/femsystem.hpp"
#include "forward/potkern.hpp"
#include "forward/wavenumbers.hpp"

namespace veld::fe {

inline constexpr double kPi = 3.14159265358979323846;

struct Source {
    double x, z;             // position (snapped onto a node line when within tolerance)
    double zi;               // depth of the image
    double sigma0;           // conductivity of the primary half-space
    int cx0, cx1, cz0, cz1;  // cells touching the source (inclusive ranges)
};

// The sources on the mesh: position on their node, image, touching cells,
// primary conductivity (the mean of the cells around it; exactly their value
// when they have one).
std::vector<Source> placeSources(const ElementMesh& mesh, const Eigen::VectorXd& sx, const Eigen::VectorXd& sz);

// Number of each source depth, in ascending order.
std::map<double, int> depthGroups(const std::vector<Source>& src);

// Transformed primary potentials at the nodes, 4 pi sigma0 u, for all
// wavenumbers: one table per source depth and distance along x (a slot),
// shared by the sources (on an even line most distances recur). A node on
// its source gets only the image's part: the cells around it are
// integrated, not interpolated. Kept while the mesh, the sources and the
// wavenumbers stay.
class PrimaryTable {
public:
    // For the sources on the mesh x by z and the wavenumbers k; nothing when
    // it holds them already. A table of more than tableBytes is not stored:
    // its values are computed where they are needed.
    void prepare(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const std::vector<Source>& src,
                 const std::map<double, int>& depthGroup, const std::vector<double>& k, WorkTeam& team,
                 double tableBytes = kTableBytes);
    // Forgets what it holds and frees its memory; keepStorage keeps the
    // memory for the next prepare, which then fills it without faulting it
    // in again.
    void clear(bool keepStorage = false);
    // Whether it holds the table of these sources and wavenumbers.
    bool holds(const std::vector<Source>& src, const std::vector<double>& k) const;
    // Bytes it holds.
    double bytes() const;
    // Bytes prepare takes for the sources on the mesh x by z and nk
    // wavenumbers.
    static double bytesFor(const Eigen::VectorXd& x, const Eigen::VectorXd& z, const std::vector<Source>& src,
                           const std::map<double, int>& depthGroup, int nk, double tableBytes = kTableBytes);

    static constexpr double kTableBytes = 256e6;

    // 4 pi sigma0 u of source s at node (jx, jz) for wavenumber kk.
    double value(int s, int jx, int jz, int kk) const {
        const std::size_t sl = srcSlot_[static_cast<std::size_t>(s) * nxn_ + jx];
        if (tabled_) return table_[(sl * nk_ + kk) * nzn_ + jz];
        return computed(sl, jz, kk);
    }

private:
    double computed(std::size_t slot, int jz, int kk) const;
    // Every source s and node column jx with its slot, numbered as they come.
    static void forEachSlot(const Eigen::VectorXd& x, const std::vector<Source>& src,
                            const std::map<double, int>& depthGroup,
                            const std::function<void(int s, int jx, int slot, bool isNew)>& visit);

    Eigen::VectorXd tx_, tz_;  // the sources it holds
    std::vector<double> k_;
    Eigen::VectorXd z_;
    double surface_ = 0;
    std::size_t nxn_ = 0, nzn_ = 0, nk_ = 0;
    std::vector<int> srcSlot_;                         // per source and node column: its slot
    std::vector<std::pair<double, double>> slotGeom_;  // (|dx|, source depth)
    std::vector<double> table_;                        // per slot, wavenumber and node depth
    bool tabled_ = false;                              // else computed where needed
};

// The loads of the sources for one call: the cells near each source and
// their integrated loads, and per primary conductivity the runs of nodes its
// loads touch.
class SourceLoads {
public:
    SourceLoads(const ElementMesh& mesh, const std::vector<Source>& src, const std::map<double, int>& depthGroup,
                const PrimaryTable& table, const Wavenumbers& wn, const PotkernSettings& settings, WorkTeam& team);

    // The load of source s (1 A) for wavenumber kk, written to
    // out[pinv[j] * stride] for every node j it reaches. avN and a1v are the
    // matrix and the unit-conductivity one for the wavenumber on the pattern
    // (node order); up and b are node-order workspaces, b zero on entry and
    // on return.
    void load(int s, int kk, const Pattern& pat, const double* avN, const double* a1v, const std::vector<int>& pinv,
              double* up, double* b, double* out, int stride) const;

private:
    struct NearCell {
        int ix, iz, place;
    };
    void findNearCells(const std::map<double, int>& depthGroup, const PotkernSettings& settings,
                       std::vector<std::array<int, 3>>& placeCell);
    void integrateNearCells(const std::vector<std::array<int, 3>>& placeCell, WorkTeam& team);
    void findRuns();

    const ElementMesh& mesh_;
    const std::vector<Source>& src_;
    const PrimaryTable& table_;
    const Wavenumbers& wn_;
    int nk_;
    std::vector<std::vector<NearCell>> near_;  // per source
    std::vector<double> nearLoad_;             // per place and wavenumber the four nodal loads, for 4 pi sigma0 = 1
    std::vector<int> group_;                   // per source: its primary conductivity's group
    // Per group the runs of nodes (in node order) that an element of another
    // conductivity touches, and the runs that the load reaches (their
    // neighbours before them in the pattern too).
    std::vector<std::vector<std::array<int, 2>>> activeRuns_, loadRuns_;
};

}  // namespace veld::fe
