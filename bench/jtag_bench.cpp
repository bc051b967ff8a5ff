// What one JTAG bit costs the host: with the in-memory port (the tool's own
// cost, trace written to both sinks) and over remote_bitbang on loopback
// against the test server (scans that capture TDO, so every scan waits for its
// answers).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frontend/output.h"
#include "jtag/adapter.h"
#include "jtag/memory_port.h"
#include "jtag/tap.h"
#include "support/process.h"

namespace {

// Trace to both sinks: the standard output channel to /dev/null, the log to a file.
struct TraceSinks {
  TraceSinks() {
    null_stdout = std::fopen("/dev/null", "w");
    output_redirect_stdout_for_test(null_stdout);
    log_path = (std::filesystem::temp_directory_path() / ("quillox-bench-" + std::to_string(getpid()) + ".txt")).string();
    log_open(log_path.c_str());
  }
  ~TraceSinks() {
    log_close();
    output_redirect_stdout_for_test(nullptr);
    std::fclose(null_stdout);
    std::filesystem::remove(log_path);
  }
  std::FILE* null_stdout;
  std::string log_path;
};

void scan_bits(benchmark::State& state, int nbits) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>((nbits + 7) / 8), 0xA5);
  for (auto _ : state) {
    scan_dr(buffer.data(), buffer.data(), nbits);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["bits/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * nbits, benchmark::Counter::kIsRate);
  // Seconds per bit, shown with an SI prefix (20n = 20 ns).
  state.counters["time/bit"] = benchmark::Counter(static_cast<double>(state.iterations()) * nbits,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_InMemoryPortScan(benchmark::State& state) {
  TraceSinks sinks;
  adapter_reset_for_test();
  auto port = std::make_unique<MemoryPort>();
  port->recording = false;
  adapter_open_on(std::move(port), "lpt1");
  scan_bits(state, static_cast<int>(state.range(0)));
  adapter_reset_for_test();
}
BENCHMARK(BM_InMemoryPortScan)->Arg(38)->Arg(1024)->UseRealTime();

void remote_capture_scans(benchmark::State& state, const std::vector<std::string>& server_command) {
  TraceSinks sinks;
  BackgroundProcess server(server_command);
  const std::string port = server.read_line();
  adapter_reset_for_test();
  if (port.empty() || adapter_open(("tcp:127.0.0.1:" + port).c_str()) != 0) {
    state.SkipWithError("no remote_bitbang server");
    return;
  }
  scan_bits(state, static_cast<int>(state.range(0)));
  adapter_close();
  adapter_reset_for_test();
}

// The small test server: a TAP model and little else, so this shows the client's own cost.
void BM_RemoteBitbangCaptureScan(benchmark::State& state) {
  remote_capture_scans(state, {build_directory() + "/quillox_test_rbb_server"});
}
BENCHMARK(BM_RemoteBitbangCaptureScan)->Arg(33)->Arg(38)->Arg(1024)->Arg(8192)->UseRealTime();

// The simulated board, as the tool meets it in use.
void BM_QuilloxSimCaptureScan(benchmark::State& state) {
  remote_capture_scans(state, {build_directory() + "/quillox-sim", "--port", "0", "--still"});
}
BENCHMARK(BM_QuilloxSimCaptureScan)->Arg(33)->Arg(38)->Arg(1024)->Arg(8192)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
