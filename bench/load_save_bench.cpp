// LOAD and SAVE against quillox-sim over remote_bitbang: target words moved per
// second, with the scan trace written as always (standard output to /dev/null,
// the log to a file). SAVE from a binary file goes in 48-byte block stores;
// SAVE of command-line values and LOAD go word by word.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "session/session.h"
#include "support/process.h"
#include "commands/load.h"
#include "commands/outcome.h"
#include "commands/save.h"

using namespace quillox;

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRam = 0x40000000;

// A halted simulated core behind the adapter, trace sinks set up, a scratch directory.
class SimulatedBoard {
 public:
  SimulatedBoard() : sim_({build_directory() + "/quillox-sim", "--port", "0", "--still"}) {
    directory_ = fs::temp_directory_path() / ("quillox-load-save-bench-" + std::to_string(getpid()));
    fs::create_directories(directory_);
    null_stdout_ = std::fopen("/dev/null", "w");
    session_ = std::make_unique<Session>(null_stdout_);
    context_ = std::make_unique<CommandContext>(CommandContext{*session_});
    session_->out.open_log((directory_ / "log.txt").c_str());
    const std::string port = sim_.read_line();
    ready_ = !port.empty() && static_cast<bool>(session_->open(("tcp:127.0.0.1:" + port).c_str())) &&
             session_->core.halt().is_ok();
  }
  ~SimulatedBoard() {
    session_->cable.close();
    context_.reset();
    session_.reset();
    std::fclose(null_stdout_);
    fs::remove_all(directory_);
  }
  bool ready() const { return ready_; }
  CommandContext& context() { return *context_; }
  std::string path(const std::string& name) const { return (directory_ / name).string(); }

 private:
  BackgroundProcess sim_;
  fs::path directory_;
  std::FILE* null_stdout_ = nullptr;
  std::unique_ptr<Session> session_;
  std::unique_ptr<CommandContext> context_;
  bool ready_ = false;
};

void report(benchmark::State& state, std::int64_t words_per_iteration) {
  state.counters["words/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * words_per_iteration), benchmark::Counter::kIsRate);
}

// SAVE addr ./file.bin: range(0) words, all but the last chunk in block stores.
void BM_SaveBinaryFile(benchmark::State& state) {
  SimulatedBoard board;
  if (!board.ready()) return state.SkipWithError("quillox-sim not reachable or not halted");
  const std::int64_t words = state.range(0);
  const std::string file = board.path("image.bin");
  std::ofstream(file, std::ios::binary) << std::string(static_cast<std::size_t>(4 * words), '\x5A');
  const std::vector<std::string> args = {"0x40000000", file};
  CommandContext& context = board.context();
  for (auto _ : state) {
    if (report(context, cmd_save(context, args)) != 0) return state.SkipWithError("SAVE failed");
  }
  report(state, words);
}
BENCHMARK(BM_SaveBinaryFile)->Arg(1200)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();

// SAVE addr v1 v2 ...: one word write each.
void BM_SaveValues(benchmark::State& state) {
  SimulatedBoard board;
  if (!board.ready()) return state.SkipWithError("quillox-sim not reachable or not halted");
  std::vector<std::string> args = {"0x40000000"};
  for (std::int64_t i = 0; i < state.range(0); ++i) args.push_back(std::to_string(0x1000 + i));
  CommandContext& context = board.context();
  for (auto _ : state) {
    if (report(context, cmd_save(context, args)) != 0) return state.SkipWithError("SAVE failed");
  }
  report(state, state.range(0));
}
BENCHMARK(BM_SaveValues)->Arg(1200)->Unit(benchmark::kMillisecond)->UseRealTime();

// LOAD addr num ./file.bin: one word read each, written to a file.
void BM_LoadToFile(benchmark::State& state) {
  SimulatedBoard board;
  if (!board.ready()) return state.SkipWithError("quillox-sim not reachable or not halted");
  const std::int64_t words = state.range(0);
  const std::vector<std::string> args = {"0x40000000", std::to_string(4 * words), board.path("dump.bin")};
  CommandContext& context = board.context();
  for (auto _ : state) {
    if (report(context, cmd_load(context, args)) != 0) return state.SkipWithError("LOAD failed");
  }
  report(state, words);
}
BENCHMARK(BM_LoadToFile)->Arg(1200)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
