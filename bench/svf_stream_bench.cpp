// SVF playback as a stream: a generated SVF file of about 50 MB (4096-bit SDR
// statements, every tenth with a TDO check) played on the in-memory port with
// the trace off. Reports the file's size, the TCK cycles per second and the
// process's peak resident memory, which stays far below the file's size
// because only the statement being played is held.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "chain/svf_player.h"
#include "session/session.h"
#include "support/memory_port.h"

using namespace quillox;

namespace {

constexpr std::size_t kStatementBits = 4096;
constexpr std::size_t kStatements = 40000;  // about 50 MB of text

std::string make_file() {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("quillox-svf-bench-" + std::to_string(getpid()) + ".svf")).string();
  std::ofstream file(path, std::ios::binary);
  file << "! generated\nSTATE RESET;\nSTATE IDLE;\nSIR 8 TDI (00);\n";
  const std::string tdi(kStatementBits / 4, 'A');
  const std::string zeros(kStatementBits / 4, '0');
  for (std::size_t i = 0; i < kStatements; ++i) {
    // The in-memory port reads TDO 0, so a check against zeros passes.
    file << "SDR " << kStatementBits << " TDI (" << tdi << ")";
    if (i % 10 == 0) file << "\n  TDO (" << zeros << ")\n  MASK (" << std::string(kStatementBits / 4, 'F') << ")";
    file << ";\n";
  }
  return path;
}

void BM_SvfStream(benchmark::State& state) {
  const std::string path = make_file();
  std::FILE* null_stdout = std::fopen("/dev/null", "w");
  Session session(null_stdout);
  session.out.set_trace_enabled(false);
  auto port = std::make_unique<MemoryPort>();
  port->recording = false;
  port->hashing = false;
  if (!session.open_on(std::move(port), "lpt1")) {
    state.SkipWithError("cannot open the in-memory port");
    return;
  }
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    const Status played = play_svf(session.tap, in, path, {});
    if (!played) state.SkipWithError(played.error().message.c_str());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double bits = static_cast<double>(kStatementBits * kStatements);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["shifted_bits_per_s"] = benchmark::Counter(bits, benchmark::Counter::kIsIterationInvariantRate);
  session.close();
  std::fclose(null_stdout);
  std::filesystem::remove(path);
}
BENCHMARK(BM_SvfStream)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
