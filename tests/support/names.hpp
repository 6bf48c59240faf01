#pragma once
// The names of the program's own functions, which a message to the person
// using it never shows.
#include <string>
#include <vector>

namespace veld::testing {

// The functions of the numeric and file layers under sourceDir/src: the
// source files named after them (those named with a plain word, "error" or
// "misfit", left out: such words are part of messages), and the functions
// their headers declare with a digit in the name ("calcsens2d").
std::vector<std::string> internalNames(const std::string& sourceDir);

// The first internal name in text: one of names followed by ":" or "(", a
// window command ("..._Callback"), or a library's word ("std::",
// "bad_alloc"); empty when there is none.
std::string internalNameIn(const std::string& text, const std::vector<std::string>& names);

}  // namespace veld::testing
