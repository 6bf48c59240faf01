# Turns the published 801-point Hankel filter table into a C++ source,
# keeping the table's attribution and licence lines with the numbers.
# Usage: cmake -DIN=<table.txt> -DOUT=<file.cpp> -P hankeltable.cmake
file(STRINGS "${IN}" _lines)
set(_head "")
set(_base "")
set(_j0 "")
set(_count 0)
foreach(_l IN LISTS _lines)
  if(_l MATCHES "^#")
    string(REGEX REPLACE "^#" "//" _c "${_l}")
    string(APPEND _head "${_c}\n")
  elseif(_l MATCHES "[0-9]")
    string(REGEX MATCHALL "[^ \t]+" _f "${_l}")
    list(LENGTH _f _nf)
    if(_nf LESS 2)
      message(FATAL_ERROR "${IN}: row ${_count} has fewer than two columns")
    endif()
    list(GET _f 0 _x)
    list(GET _f 1 _w)
    string(APPEND _base "    ${_x},\n")
    string(APPEND _j0 "    ${_w},\n")
    math(EXPR _count "${_count} + 1")
  endif()
endforeach()
if(NOT _count EQUAL 801)
  message(FATAL_ERROR "${IN}: expected 801 filter rows, found ${_count}")
endif()
file(WRITE "${OUT}.tmp" "// Generated at build time from data/hankel_anderson_801_1982_j0j1.txt; do not edit.
${_head}
#include \"forward/hankel801.hpp\"

namespace veld {

const double hankel801Base[801] = {
${_base}};

const double hankel801J0[801] = {
${_j0}};

}  // namespace veld
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
