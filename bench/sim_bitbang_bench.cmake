# Throughput of the simulated board over its remote_bitbang socket.
find_package(benchmark QUIET)
find_package(Threads)
if(benchmark_FOUND AND Threads_FOUND)
  add_executable(quillox_sim_bench ${CMAKE_CURRENT_LIST_DIR}/sim_bitbang_bench.cpp)
  target_link_libraries(quillox_sim_bench PRIVATE quillox_sim_board benchmark::benchmark Threads::Threads)
endif()
