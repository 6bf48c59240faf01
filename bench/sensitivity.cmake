veld_bench(sensitivity sensitivity.cpp DEPS veld_forward)
