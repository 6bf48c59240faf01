veld_bench(matread matread.cpp DEPS veld_base ZLIB::ZLIB PkgConfig::MATIO)
