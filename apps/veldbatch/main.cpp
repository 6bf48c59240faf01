#include <string>
#include <vector>

#include "base/allocator.hpp"
#include "veldbatch/driver.hpp"

int main(int argc, char** argv) {
    veld::keepFreedMemory();
    std::vector<std::string> words(argv + 1, argv + argc);
    return veld::batch::run(words);
}
