/*
 * Runs the position, electrode and grid checks on a data set one after the other and stops at the
 * first failure, which it reports under the file's name.
 */
#include "mainwindow/datachecks.hpp"

#include "base/error.hpp"
#include "fileio/datacheck.hpp"
#include "forward/electrodes.hpp"
#include "forward/modelgrid.hpp"

namespace veld::gui {

void requireDataOfReading(const DataSet& N, const std::string& file, bool grid) {
    fileio::requirePositions(file, N, {}, {});
    if (N.topo)
        for (Eigen::Index p = 0; p < N.topo->rows(); ++p)
            for (Eigen::Index c = 0; c < std::min<Eigen::Index>(N.topo->cols(), 2); ++c)
                fileio::requirePosition(file, 0, (*N.topo)(p, c), c == 0 ? "the topography point's x"
                                                                            : "the topography point's height");
    try {
        requireElectrodesInGround(N);
        requireSeparateElectrodes(N);
        requireDatumElectrodesApart(N);
        if (grid && N.size() > 0) requireModelGrid(N);
    } catch (const FileError&) {
        // This handler must stand before the one for Error: a FileError passes on unchanged, and
        // only other errors get the file's name added.
        throw;
    } catch (const Error& e) {
        throw FileError(file, e.what());
    }
}

}  // namespace veld::gui
