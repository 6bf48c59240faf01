if(NOT TARGET veld_surveys)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/bench/support)
endif()
veld_bench(forward forward.cpp DEPS veld_forward veld_surveys)
