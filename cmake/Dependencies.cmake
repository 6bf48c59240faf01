find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(fmt REQUIRED)

pkg_check_modules(MATIO REQUIRED IMPORTED_TARGET matio)
pkg_check_modules(HDF5 REQUIRED IMPORTED_TARGET hdf5)
find_package(ZLIB REQUIRED)

pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)

find_path(CHOLMOD_INCLUDE_DIR cholmod.h PATH_SUFFIXES suitesparse REQUIRED)
find_library(CHOLMOD_LIBRARY cholmod REQUIRED)
find_library(SUITESPARSECONFIG_LIBRARY suitesparseconfig REQUIRED)
add_library(veld_cholmod INTERFACE)
target_include_directories(veld_cholmod INTERFACE ${CHOLMOD_INCLUDE_DIR})
target_link_libraries(veld_cholmod INTERFACE ${CHOLMOD_LIBRARY} ${SUITESPARSECONFIG_LIBRARY})

# BLAS and LAPACK from OpenBLAS's serial build: the programs run BLAS on one
# thread, and the threaded build starts a thread per core when it is loaded,
# before main, which under an address-space limit can end the program before
# it starts. The programs need its three libraries themselves and find them in
# its folder, so they are loaded first and the solver libraries, which ask
# for libblas.so.3 and liblapack.so.3, get these whatever the system's
# choice is.
find_library(LAPACKE_LIBRARY lapacke REQUIRED)
find_path(LAPACKE_INCLUDE_DIR lapacke.h REQUIRED)
set(_serial_hints /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-serial /usr/lib64/openblas-serial)
find_path(OPENBLAS_SERIAL_DIR libopenblas.so.0 HINTS ${_serial_hints} NO_DEFAULT_PATH)
if(NOT OPENBLAS_SERIAL_DIR)
  message(FATAL_ERROR "OpenBLAS's serial build is missing (Debian: libopenblas0-serial); "
                      "scripts/install-deps.sh installs it")
endif()
add_library(veld_lapack INTERFACE)
target_include_directories(veld_lapack INTERFACE ${LAPACKE_INCLUDE_DIR})
target_link_libraries(veld_lapack INTERFACE ${OPENBLAS_SERIAL_DIR}/libopenblas.so.0
                                            ${OPENBLAS_SERIAL_DIR}/libblas.so.3
                                            ${OPENBLAS_SERIAL_DIR}/liblapack.so.3 ${LAPACKE_LIBRARY})
target_link_options(veld_lapack INTERFACE "LINKER:--no-as-needed")
# The folder of a library linked by its path is on the programs' search path,
# in the build tree and when installed. The build tree takes the installed run
# path as it is: a run path that install rewrites in place is padded with a
# trailing ':', an empty entry that the loader reads as the folder the
# program is started in.
set(CMAKE_INSTALL_RPATH_USE_LINK_PATH ON)
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)

if(VELD_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VELD_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

if(VELD_BUILD_GUI)
  find_package(Qt6 COMPONENTS Widgets Test)
  if(NOT Qt6_FOUND)
    message(WARNING "Qt 6 not found: the interactive program is not built")
    set(VELD_BUILD_GUI OFF)
  endif()
endif()
