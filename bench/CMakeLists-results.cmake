# Cost of the covariance output at capacity against the dense inversions
# (see docs/performance-covariance.md).
add_executable(bench_covariance_getcovar ${CMAKE_CURRENT_LIST_DIR}/covariance_getcovar.cpp)
target_link_libraries(bench_covariance_getcovar PRIVATE corvane_results corvane_engine)

# Rate of the covariance output's row products alone, at every vector width.
add_executable(bench_covariance_products ${CMAKE_CURRENT_LIST_DIR}/covariance_products.cpp)
target_link_libraries(bench_covariance_products PRIVATE corvane_results)
