# Throughput of the simulated board over its remote_bitbang socket.
find_package(benchmark QUIET)
find_package(Threads)
if(benchmark_FOUND AND Threads_FOUND)
  add_executable(quillox_sim_bench ${CMAKE_CURRENT_LIST_DIR}/sim_bitbang_bench.cpp)
  target_link_libraries(quillox_sim_bench PRIVATE quillox_sim_board benchmark::benchmark Threads::Threads)
endif()

# Instructions per second of the core at system speed (as with --clock 0).
if(benchmark_FOUND)
  add_executable(quillox_sim_core_bench ${CMAKE_CURRENT_LIST_DIR}/sim_core_bench.cpp)
  target_link_libraries(quillox_sim_core_bench PRIVATE quillox_sim_board benchmark::benchmark)
endif()
