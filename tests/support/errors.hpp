#pragma once
// What a call throws, for tests that compare error texts.
#include <string>

#include "base/error.hpp"

namespace veld::testing {

// The text of the Error fn throws, or "<no error>".
template <class Fn>
std::string errorText(Fn&& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace veld::testing
