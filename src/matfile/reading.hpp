#pragma once
// What the readers build values and files of: records that share their
// names, and a file's variables appended one by one.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "matfile/value.hpp"

namespace veld {

// Appends to containers, each name once (the readers see to it).
struct MatReading {
    // A record of an array: its names shared with the array's other records.
    static MatStruct record(std::shared_ptr<std::vector<std::string>> names, std::vector<MatValue> values) {
        MatStruct s;
        s.names_ = std::move(names);
        s.values_ = std::move(values);
        return s;
    }
    static void append(MatVars& vars, std::string name, MatValue value) {
        vars.vars_.emplace_back(std::move(name), std::move(value));
    }
};

}  // namespace veld
