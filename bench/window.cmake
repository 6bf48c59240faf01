if(TARGET veld_mainwindow)
  veld_bench(window window.cpp DEPS veld_mainwindow veld_veldbatch)
  target_compile_definitions(bench_window PRIVATE VELD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
