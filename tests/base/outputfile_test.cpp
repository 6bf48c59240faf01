// The one writer of output files under many writers at once: whoever reads
// the file finds one output whole, never a mixture or a piece, and no
// temporary file is left, also when the name is a link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/outputfile.hpp"
#include "support/files.hpp"

namespace veld {
namespace {

namespace fs = std::filesystem;

TEST(OutputFile, ManyWritersAtOnceLeaveOneOutputWholeAndNothingBeside) {
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through a link" : "the file itself");
        testing::TempDir dir;
        fs::create_directory(dir.file("real"));
        const std::string name = dir.file("out");
        if (throughLink) {
            ASSERT_EQ(symlink("real/out", name.c_str()), 0);
        }
        const std::string file = throughLink ? dir.file("real/out") : name;
        constexpr int kWriters = 8, kRounds = 40;
        constexpr std::size_t kSize = 200000;
        std::atomic<int> failed{0}, running{kWriters}, torn{0}, seen{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w)
            threads.emplace_back([&, w] {
                const std::string text(kSize, static_cast<char>('a' + w));
                for (int r = 0; r < kRounds; ++r) {
                    OutputFile out(name);
                    // In pieces, as the libraries write.
                    for (std::size_t at = 0; at < kSize; at += 4096)
                        out.write(text.data() + at, std::min<std::size_t>(4096, kSize - at));
                    if (!out.commit()) ++failed;
                }
                --running;
            });
        std::thread reader([&] {
            while (running > 0) {
                const std::string got = testing::slurp(file);
                if (got.empty()) continue;  // not written yet
                ++seen;
                if (got.size() != kSize || std::count(got.begin(), got.end(), got[0]) != long(kSize)) ++torn;
            }
        });
        for (std::thread& t : threads) t.join();
        reader.join();
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(torn, 0) << "of " << seen << " reads";
        const std::string last = testing::slurp(file);
        EXPECT_EQ(last.size(), kSize);
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            names.push_back(e.path().lexically_relative(dir.path()).string());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            throughLink ? std::vector<std::string>{"out", "real", "real/out"} : std::vector<std::string>{"out", "real"};
        EXPECT_EQ(names, expected);
        if (throughLink) {
            EXPECT_TRUE(fs::is_symlink(name));
        }
    }
}

}  // namespace
}  // namespace veld
