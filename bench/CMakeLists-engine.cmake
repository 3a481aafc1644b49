# Cost of the averaging engine on a capacity-size problem (see docs/performance-engine.md).
add_executable(bench_engine_averaging ${CMAKE_CURRENT_LIST_DIR}/engine_averaging.cpp)
target_link_libraries(bench_engine_averaging PRIVATE corvane_engine)

# The engine's dense routines against LAPACK's on the 150 x 150 source system.
add_executable(bench_engine_dense_routines ${CMAKE_CURRENT_LIST_DIR}/engine_dense_routines.cpp)
target_link_libraries(bench_engine_dense_routines PRIVATE corvane_engine)

# The assembly when every row carries every source, against a BLAS dsyrk of the same panel.
add_executable(bench_engine_assembly ${CMAKE_CURRENT_LIST_DIR}/engine_assembly.cpp)
target_link_libraries(bench_engine_assembly PRIVATE corvane_engine)  # BLAS comes with the engine
