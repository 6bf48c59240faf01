veld_bench(resolution resolution.cpp DEPS veld_resolution)
