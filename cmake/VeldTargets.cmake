# veld_library(<name> [DEPS targets...])
# A static library from every .cpp in src/<name>; headers are included as "<name>/file.hpp".
# A folder without sources yet gives an interface target with the same dependencies.
function(veld_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_srcs)
    add_library(veld_${name} STATIC ${_srcs})
    target_include_directories(veld_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(veld_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(veld_${name} INTERFACE)
    target_include_directories(veld_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(veld_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# veld_test(<name> [DEPS targets...])
# One test program from every .cpp in tests/<name>; nothing while the folder has none.
function(veld_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(test_${name} ${_srcs})
  target_link_libraries(test_${name} PRIVATE veld_${name} ${ARG_DEPS} veld_testsupport GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE VELD_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/fixtures"
                                                  VELD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${VELD_TEST_PROPERTIES})
endfunction()

# Under a sanitizer every test runs with the leaks of third-party libraries
# suppressed (tests/lsan.supp); the project's own leaks are reported.
set(VELD_TEST_PROPERTIES "")
if(VELD_SANITIZE)
  set(VELD_TEST_PROPERTIES ENVIRONMENT_MODIFICATION "LSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
endif()

# veld_test_properties(<tests...>)
# Gives tests added with add_test the properties every test carries.
function(veld_test_properties)
  if(VELD_TEST_PROPERTIES)
    set_tests_properties(${ARGN} PROPERTIES ${VELD_TEST_PROPERTIES})
  endif()
endfunction()
