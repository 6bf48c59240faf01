veld_bench(matread matread.cpp DEPS veld_base PkgConfig::MATIO)
