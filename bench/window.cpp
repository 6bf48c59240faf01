// The automatic inversion of the example through the main window's command
// registry against the same inversion in veldbatch: both start from the
// cached sensitivity and grid of the batch program, with its options, so the
// difference is what the window adds (its views, the misfit line, the undo
// copy, the forward calculation of the start model).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/message.hpp"
#include "mainwindow/app.hpp"
#include "veldbatch/driver.hpp"
#include "veldbatch/settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace veld;
using namespace veld::gui;

const char* const kData = "permafrost-wenner.dat";

// A working folder with the example and the batch program's cache file.
struct Folder {
    fs::path dir;
    Folder() {
        dir = fs::temp_directory_path() / ("veld-bench-window-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fs::copy_file(fs::path(VELD_SOURCE_DIR) / "examples" / kData, dir / kData, fs::copy_options::overwrite_existing);
        fs::current_path(dir);
        std::FILE* null = std::fopen("/dev/null", "w");
        batch::run({kData}, null, null);  // writes the sensitivity cache
        std::fclose(null);
    }
    ~Folder() {
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(dir);
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

// Answers the read dialog with the example and nothing else.
class BenchUi : public DefaultUi {
public:
    std::optional<std::string> getOpenFile(const std::string&, const std::string&, const std::vector<FileFilter>&) override {
        return std::string(kData);
    }
};

void BM_BatchInversion(benchmark::State& state) {
    folder();
    for (auto _ : state) {
        std::FILE* null = std::fopen("/dev/null", "w");
        const int status = batch::run({kData}, null, null);
        std::fclose(null);
        if (status != 0) state.SkipWithError("the batch run failed");
    }
}
BENCHMARK(BM_BatchInversion)->Unit(benchmark::kSecond)->Iterations(3);

void BM_WindowInversion(benchmark::State& state) {
    folder();
    double chi = 0, steps = 0;
    for (auto _ : state) {
        BenchUi ui;
        App app(ui);
        registerCommands(app);
        app.startup();
        app.ws.INV = batch::Settings::defaults().INV;
        if (!app.call("fileread_Callback") || !app.call("invauto_Callback")) state.SkipWithError("the window's run failed");
        chi = app.ws.CHIQ.back();
        steps = double(app.ws.CHIQ.size());
    }
    state.counters["chi2"] = chi;
    state.counters["misfits"] = steps;
}
BENCHMARK(BM_WindowInversion)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
