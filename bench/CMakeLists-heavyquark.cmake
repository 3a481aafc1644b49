# Cost of the charm structure function (see docs/performance-heavyquark.md).
add_executable(bench_heavyquark_f2char ${CMAKE_CURRENT_LIST_DIR}/heavyquark_f2char.cpp)
target_link_libraries(bench_heavyquark_f2char PRIVATE corvane_heavyquark)
