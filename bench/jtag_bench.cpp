// What one JTAG bit costs the host: with the in-memory port (the tool's own
// cost, trace written to both sinks; also with the pins recorded as a waveform,
// as -w does) and over remote_bitbang on loopback
// against the test server (scans that capture TDO, so every scan waits for its
// answers).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "port/pin_recorder.h"
#include "session/session.h"
#include "support/memory_port.h"
#include "support/process.h"

using namespace quillox;

namespace {

// A session whose trace goes to both sinks: the standard output channel to
// /dev/null, the log to a file.
struct TracedSession {
  TracedSession() {
    null_stdout = std::fopen("/dev/null", "w");
    session = std::make_unique<Session>(null_stdout);
    log_path =
        (std::filesystem::temp_directory_path() / ("quillox-bench-" + std::to_string(getpid()) + ".txt")).string();
    session->out.open_log(log_path.c_str());
  }
  ~TracedSession() {
    session.reset();
    std::fclose(null_stdout);
    std::filesystem::remove(log_path);
  }
  std::FILE* null_stdout;
  std::unique_ptr<Session> session;
  std::string log_path;
};

void scan_bits(benchmark::State& state, Tap& tap, int nbits) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>((nbits + 7) / 8), 0xA5);
  for (auto _ : state) {
    if (!tap.scan_dr(buffer.data(), buffer.data(), nbits)) {
      state.SkipWithError("the link was lost");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["bits/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * nbits, benchmark::Counter::kIsRate);
  // Seconds per bit, shown with an SI prefix (20n = 20 ns).
  state.counters["time/bit"] = benchmark::Counter(static_cast<double>(state.iterations()) * nbits,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_InMemoryPortScan(benchmark::State& state) {
  TracedSession traced;
  auto port = std::make_unique<MemoryPort>();
  port->recording = false;
  port->hashing = false;
  if (!traced.session->open_on(std::move(port), "lpt1")) state.SkipWithError("the in-memory port did not open");
  scan_bits(state, traced.session->tap, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_InMemoryPortScan)->Arg(38)->Arg(1024)->UseRealTime();

// The same scans when nobody needs what comes out: TDO is not sampled.
void BM_InMemoryPortScanDiscarded(benchmark::State& state) {
  TracedSession traced;
  auto port = std::make_unique<MemoryPort>();
  port->recording = false;
  port->hashing = false;
  if (!traced.session->open_on(std::move(port), "lpt1")) state.SkipWithError("the in-memory port did not open");
  const int nbits = static_cast<int>(state.range(0));
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>((nbits + 7) / 8), 0xA5);
  for (auto _ : state) traced.session->tap.write_dr(buffer.data(), nbits);
  state.counters["time/bit"] = benchmark::Counter(static_cast<double>(state.iterations()) * nbits,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InMemoryPortScanDiscarded)->Arg(38)->Arg(1024)->UseRealTime();

// The same with -w: every pin change also goes to a VCD file.
void BM_InMemoryPortScanRecorded(benchmark::State& state) {
  TracedSession traced;
  const std::string wave_path = traced.log_path + ".vcd";
  traced.session->cable.record_pins(make_pin_waveform(std::fopen(wave_path.c_str(), "wb")));
  auto port = std::make_unique<MemoryPort>();
  port->recording = false;
  port->hashing = false;
  if (!traced.session->open_on(std::move(port), "lpt1")) state.SkipWithError("the in-memory port did not open");
  scan_bits(state, traced.session->tap, static_cast<int>(state.range(0)));
  traced.session->cable.close();
  std::filesystem::remove(wave_path);
}
BENCHMARK(BM_InMemoryPortScanRecorded)->Arg(38)->Arg(1024)->UseRealTime();

void remote_capture_scans(benchmark::State& state, const std::vector<std::string>& server_command) {
  TracedSession traced;
  BackgroundProcess server(server_command);
  const std::string port = server.read_line();
  if (port.empty() || !traced.session->open("tcp:127.0.0.1:" + port)) {
    state.SkipWithError("no remote_bitbang server");
    return;
  }
  scan_bits(state, traced.session->tap, static_cast<int>(state.range(0)));
  traced.session->cable.close();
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
