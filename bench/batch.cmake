veld_bench(batch batch.cpp DEPS veld_veldbatch)
