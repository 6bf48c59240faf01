#pragma once
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "data/dataset.hpp"
#include "veldbatch/settings.hpp"

namespace veld::batch {

// Wall time of the parts of a run, seconds, summed over its data files.
struct PhaseTimes {
    double read = 0, sensitivity = 0, solver = 0, forward = 0;
};

// The batch run: words are options ("-<letter><value>") or data files,
// handled left to right; each data file is inverted when it is met.
// Errors are thrown; run() below reports them.
class Driver {
public:
    // The forward response of the iterations: model grid x, z, resistivities
    // M, layer backgrounds Lay.
    using Forward = std::function<Eigen::VectorXd(const Eigen::VectorXd& x, const Eigen::VectorXd& z,
                                                  const Eigen::MatrixXd& M, const Eigen::VectorXd& Lay,
                                                  const DataSet& N, const ForOptions& FOR)>;
    // Without forward the iterations use dcfwd2d.
    explicit Driver(std::FILE* out = stdout, Forward forward = {});
    void run(const std::vector<std::string>& words);
    const Settings& settings() const { return st_; }
    const PhaseTimes& times() const { return times_; }

private:
    void option(const std::string& word);
    // invertFile with every error naming the data file.
    void processFile(const std::string& datfile);
    void invertFile(const std::string& datfile);

    // The steps of invertFile, on the data file's working values.
    struct FileRun;
    void readData(FileRun& f);          // read, bad data left out, errors
    void loadedStart(FileRun& f);       // the start model given with -s
    void gridStart(FileRun& f);         // the batch grid, checked for the work ahead
    void readLayerFile(FileRun& f);     // the -S file read and checked
    void homogeneousStart(FileRun& f);  // the sensitivity, homogeneous start
    void layerFileStart(FileRun& f);    // layered start from the -S file
    void oneDStart(FileRun& f);         // layered start from a 1-D inversion
    void iterate(FileRun& f);
    void writeModel(FileRun& f);
    // S may change only once the cache writer is done with it.
    void waitForCache();
    void updateSensitivity(FileRun& f, const Eigen::VectorXd& dR, const Eigen::VectorXd& dM);

    std::FILE* out_;
    Forward forward_;
    Settings st_;
    bool ended_ = false;
    PhaseTimes times_;
    // The sensitivity cache file being written beside the inversion.
    std::future<void> cacheWrite_;
};

// Program entry: help text without words, otherwise the run. Any error ends
// the run with "Error: <message>" on standard error and status 1.
int run(const std::vector<std::string>& words, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace veld::batch
