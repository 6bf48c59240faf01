veld_bench(matread matread.cpp DEPS veld_matfile PkgConfig::MATIO PkgConfig::HDF5)
