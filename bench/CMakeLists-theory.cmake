# Rate of the swimming step on 250 000 points of mixed reactions (see docs/performance-theory.md).
add_executable(bench_theory_swimming ${CMAKE_CURRENT_LIST_DIR}/theory_swimming.cpp)
target_link_libraries(bench_theory_swimming PRIVATE corvane_theory)
