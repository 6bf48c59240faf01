#pragma once
// What reading and writing through matio share: its handles, freed when they
// go, and its errors, kept for our messages instead of printed.
#include <matio.h>

#include <memory>
#include <string>

namespace veld::matiofiles {

// matio reports through a log function; keep its last words for our messages
// instead of letting it print.
extern thread_local std::string t_matioLast;
// Whether matio reported an error since it was last cleared.
extern thread_local bool t_matioFailed;

// Has matio report to the two above, from the first call on.
void installMatioLog();
// matio's last words as the end of a message, " (...)", and forgets them;
// empty where it said nothing.
std::string matioDetail();

struct VarFree {
    void operator()(matvar_t* v) const { Mat_VarFree(v); }
};
using VarPtr = std::unique_ptr<matvar_t, VarFree>;

struct MatClose {
    void operator()(mat_t* m) const { Mat_Close(m); }
};
using MatPtr = std::unique_ptr<mat_t, MatClose>;

}  // namespace veld::matiofiles
