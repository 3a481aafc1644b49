# Cost of the covariance output at capacity against the dense inversions
# (see docs/performance-covariance.md).
add_executable(bench_covariance_getcovar ${CMAKE_CURRENT_LIST_DIR}/covariance_getcovar.cpp)
target_link_libraries(bench_covariance_getcovar PRIVATE corvane_results corvane_engine)
