find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(fmt REQUIRED)

pkg_check_modules(MATIO REQUIRED IMPORTED_TARGET matio)

pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)

find_path(CHOLMOD_INCLUDE_DIR cholmod.h PATH_SUFFIXES suitesparse REQUIRED)
find_library(CHOLMOD_LIBRARY cholmod REQUIRED)
find_library(SUITESPARSECONFIG_LIBRARY suitesparseconfig REQUIRED)
add_library(veld_cholmod INTERFACE)
target_include_directories(veld_cholmod INTERFACE ${CHOLMOD_INCLUDE_DIR})
target_link_libraries(veld_cholmod INTERFACE ${CHOLMOD_LIBRARY} ${SUITESPARSECONFIG_LIBRARY})

find_library(LAPACKE_LIBRARY lapacke REQUIRED)
find_library(OPENBLAS_LIBRARY openblas REQUIRED)
find_path(LAPACKE_INCLUDE_DIR lapacke.h REQUIRED)
add_library(veld_lapack INTERFACE)
target_include_directories(veld_lapack INTERFACE ${LAPACKE_INCLUDE_DIR})
target_link_libraries(veld_lapack INTERFACE ${LAPACKE_LIBRARY} ${OPENBLAS_LIBRARY})

if(VELD_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VELD_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
