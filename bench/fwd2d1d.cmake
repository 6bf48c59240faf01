veld_bench(fwd2d1d fwd2d1d.cpp DEPS veld_forward)
