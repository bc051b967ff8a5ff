// KIVOFLASH -r and -w of 256 KiB on the in-memory port, with the full per-bit
// trace: the standard-output copy goes to the null device, the log copy to a
// real file. The baseline gives the same number of TCK cycles with no trace and
// no scan logic, so the difference is what the trace and the sequencer cost.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands/kivoflash.h"
#include "commands/outcome.h"
#include "session/session.h"
#include "support/memory_port.h"

using namespace quillox;

namespace {

constexpr std::size_t kImageBytes = 256 * 1024;

// Counts TCK rising edges; used once per form to size the baseline.
struct ClockCounter final : PinModel {
  std::uint8_t last = 0x01;
  long long clocks = 0;
  void on_data_write(std::uint8_t value) override {
    if ((last & 0x04) == 0 && (value & 0x04) != 0) ++clocks;
    last = value;
  }
  std::uint8_t status_byte() override { return 0x80; }
};

struct BenchEnvironment {
  MemoryPort* port = nullptr;
  std::unique_ptr<Session> session;
  std::unique_ptr<CommandContext> context;
  std::string log_path;
  long long clocks_read = 0;
  long long clocks_write = 0;
};

BenchEnvironment g_env;

int run_kivoflash(std::vector<std::string> words) {
  return report(*g_env.context, cmd_kivoflash(*g_env.context, CommandArgs(words)));
}

long long count_clocks(std::vector<std::string> words) {
  ClockCounter counter;
  g_env.port->model = &counter;
  run_kivoflash(std::move(words));
  g_env.port->model = nullptr;
  return counter.clocks;
}

std::uintmax_t log_size() {
  g_env.session->out.flush();
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(g_env.log_path, error);
  return error ? 0 : size;
}

void report(benchmark::State& state, std::uintmax_t log_before, long long clocks) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["tck_per_run"] = static_cast<double>(clocks);
  state.counters["trace_bytes_per_run"] = static_cast<double>(log_size() - log_before) / runs;
  state.counters["tck_rate"] = benchmark::Counter(static_cast<double>(clocks) * runs, benchmark::Counter::kIsRate);
}

void BM_KivoflashRead(benchmark::State& state) {
  const std::uintmax_t before = log_size();
  for (auto _ : state) {
    if (run_kivoflash({"-r"}) != 0) state.SkipWithError("KIVOFLASH -r failed");
  }
  report(state, before, g_env.clocks_read);
}

void BM_KivoflashWrite(benchmark::State& state) {
  const std::uintmax_t before = log_size();
  for (auto _ : state) {
    if (run_kivoflash({"-w", "image.bin"}) != 0) state.SkipWithError("KIVOFLASH -w failed");
  }
  report(state, before, g_env.clocks_write);
}

// The same TCK cycles as one -r or -w, without scans or trace.
void BM_ClocksOnly(benchmark::State& state) {
  const long long clocks = state.range(0) == 0 ? g_env.clocks_read : g_env.clocks_write;
  for (auto _ : state) {
    for (long long i = 0; i < clocks; ++i) g_env.session->tap.clock(0);
  }
  state.counters["tck_per_run"] = static_cast<double>(clocks);
  state.counters["tck_rate"] = benchmark::Counter(static_cast<double>(clocks) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

BENCHMARK(BM_KivoflashRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KivoflashWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClocksOnly)->ArgName("write")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // "bin" and the image live in a scratch directory, removed at the end.
  std::error_code error;
  const std::filesystem::path previous = std::filesystem::current_path(error);
  std::string scratch = (std::filesystem::temp_directory_path(error) / "quillox-bench-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) {
    std::fprintf(stderr, "Cannot create a scratch directory\n");
    return 1;
  }
  std::filesystem::current_path(scratch, error);
  {
    std::ofstream image("image.bin", std::ios::binary);
    for (std::size_t i = 0; i < kImageBytes; ++i) image.put(static_cast<char>((i * 131) ^ (i >> 8)));
  }

  std::FILE* null_stdout = std::fopen("/dev/null", "w");
  g_env.session = std::make_unique<Session>(null_stdout);
  g_env.context = std::make_unique<CommandContext>(CommandContext{*g_env.session});
  g_env.log_path = (std::filesystem::path(scratch) / "log.txt").string();
  g_env.session->out.open_log(g_env.log_path.c_str());

  auto port = std::make_unique<MemoryPort>();
  port->recording = false;
  g_env.port = port.get();
  if (!g_env.session->open_on(std::move(port), "lpt1")) {
    std::fprintf(stderr, "Cannot open the in-memory port\n");
    return 1;
  }
  g_env.clocks_read = count_clocks({"-r"});
  g_env.clocks_write = count_clocks({"-w", "image.bin"});

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  g_env.context.reset();
  g_env.session.reset();
  std::fclose(null_stdout);
  std::filesystem::current_path(previous, error);
  std::filesystem::remove_all(scratch, error);
  return 0;
}
