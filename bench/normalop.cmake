veld_bench(normalop normalop.cpp DEPS veld_eqsolve)
