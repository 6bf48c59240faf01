veld_bench(senscache senscache.cpp DEPS veld_forward)
