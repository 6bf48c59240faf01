veld_bench(inversion inversion.cpp DEPS veld_inversion)
