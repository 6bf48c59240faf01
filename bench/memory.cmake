veld_bench(memory memory.cpp DEPS veld_forward veld_fileio)
target_compile_definitions(bench_memory PRIVATE VELD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
