/*
 * Runs the batch driver on the arguments after the program name; its result becomes the exit
 * status.
 */
#include <string>
#include <vector>

#include "base/startup.hpp"
#include "veldbatch/driver.hpp"

int main(int argc, char** argv) {
    veld::startProgram();
    std::vector<std::string> words(argv + 1, argv + argc);
    return veld::batch::run(words);
}
