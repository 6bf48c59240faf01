veld_bench(workteam workteam.cpp DEPS veld_base)
