// Instructions per second of quillox-sim's core running from RAM at system speed, as with
// --clock 0: an ARM loop and a Thumb loop mixing data processing, loads, stores and a
// branch, with and without an EmbeddedICE unit armed (which makes every access compared).
#include <benchmark/benchmark.h>

#include <vector>

#include "board.h"

namespace {

constexpr std::uint32_t kProgram = 0x40000000;

void run(benchmark::State& state, const std::vector<std::uint32_t>& code, bool thumb, bool watching) {
    qsim::Board board;
    for (std::uint32_t i = 0; i < code.size(); ++i) {
        if (thumb) board.memory().write(kProgram + 2 * i, code[i], 2);
        else board.memory().write(kProgram + 4 * i, code[i], 4);
    }
    board.core().system_reset(kProgram | (thumb ? 1u : 0u));
    board.core().registers().r[3] = 0x40001000;
    if (watching) {  // a data watchpoint that never matches
        board.ice().watchpoints[0].address_value = 0x50000000;
        board.ice().watchpoints[0].data_mask = 0xFFFFFFFF;
        board.ice().watchpoints[0].control_value = 0x108;
        board.ice().watchpoints[0].control_mask = 0xF7;
    }
    std::uint64_t before = board.core().instructions_executed();
    for (auto _ : state) board.run_core(1 << 20);
    std::uint64_t executed = board.core().instructions_executed() - before;
    if (board.core().idle()) state.SkipWithError("the core stopped");
    state.SetItemsProcessed(static_cast<std::int64_t>(executed));
    state.counters["MIPS"] = benchmark::Counter(static_cast<double>(executed) / 1e6, benchmark::Counter::kIsRate);
}

// loop: ADD R1, R1, #1; EOR R2, R2, R1, LSL #3; STR R2, [R3, #4]; LDR R4, [R3, #4];
//       ADDS R5, R4, R2, ROR #7; LDMIA R3, {R6, R7}; SUBS R0, R0, #0 (never zero); BNE loop
const std::vector<std::uint32_t> kArmLoop = {0xE2811001, 0xE0222181, 0xE5832004, 0xE5934004,
                                             0xE09453E2, 0xE89300C0, 0xE3500000, 0x1AFFFFF7};
// loop: ADDS R1, #1; EORS R2, R1; STR R2, [R3, #4]; LDR R4, [R3, #4]; LSLS R5, R4, #3;
//       ADDS R5, R5, R2; PUSH {R1, R2}; POP {R1, R2}; B loop
const std::vector<std::uint32_t> kThumbLoop = {0x3101, 0x404A, 0x605A, 0x685C, 0x00E5,
                                               0x18AD, 0xB406, 0xBC06, 0xE7F6};

void BM_CoreArm(benchmark::State& state) { run(state, kArmLoop, false, false); }
void BM_CoreThumb(benchmark::State& state) { run(state, kThumbLoop, true, false); }
void BM_CoreArmWatching(benchmark::State& state) { run(state, kArmLoop, false, true); }

}  // namespace

BENCHMARK(BM_CoreArm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreThumb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreArmWatching)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
