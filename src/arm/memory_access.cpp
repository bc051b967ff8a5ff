// Target memory access at system speed: one load or store runs on the real bus
// behind a breakpoint-marked NOP, the core leaves debug state through RESTART
// and stops again at once.

#include "arm/memory_access.h"

#include <algorithm>
#include <vector>

#include "arm/arm_core.h"

namespace quillox {

void ArmCore::start_system_speed(std::uint32_t instruction, bool trailing_nop) {
  feed(ARM_NOP, 0);
  feed(ARM_NOP, 1);  // the next instruction runs at system speed
  feed(instruction, 0);
  // The access only needs to be fetched when RESTART comes.
  if (trailing_nop) feed(ARM_NOP, 0);
  tap_.scan_ir(TAP_RESTART);
  tap_.clock(0);
}

int ArmCore::wait_for_debug_state(int poll_reads) {
  for (int read = 1; read <= poll_reads; ++read) {
    const std::uint32_t status = ice_access(ICE_DEBUG_STATUS, 0);
    if (tap_.link_failed()) return 0;
    if (status_shows_stopped(status)) return read;
  }
  return 0;
}

// Runs one access instruction at system speed and waits for debug state again.
int ArmCore::run_at_system_speed(std::uint32_t instruction, int poll_reads) {
  start_system_speed(instruction, true);
  return wait_for_debug_state(poll_reads) > 0 ? 0 : -1;
}

Status ArmCore::access_result(int status) {
  if (status == 0) return {};
  if (tap_.link_failed()) return adapter_error("");
  return command_error("the core did not come back to debug state after a memory access");
}

Status ArmCore::read_word(std::uint32_t address, std::uint32_t& value) {
  CaptureTicket ticket;
  if (Status started = read_word_deferred(address, ticket); !started) return started;
  std::uint32_t loaded = 0;
  if (Status taken = take_word(ticket, loaded); !taken) return taken;
  value = loaded;
  return {};
}

Status ArmCore::read_word_deferred(std::uint32_t address, CaptureTicket& ticket) {
  write_core_register(0, address);
  if (const int ran = run_at_system_speed(ARM_LDR_R1_R0_POST, WORD_ACCESS_POLL_READS); ran != 0) {
    return access_result(ran);
  }
  // R1 as read_core_register(1) reads it, its capture left for the caller.
  exec_padded(ARM_STR_R14 | (1u << 12));
  ticket = exec_deferred(ARM_NOP, 0);
  return {};
}

Status ArmCore::write_word(std::uint32_t address, std::uint32_t value) {
  write_core_register(0, address);
  write_core_register(1, value);
  return access_result(run_at_system_speed(ARM_STR_R1_R0_POST, WORD_ACCESS_POLL_READS));
}

Status ArmCore::write_block(std::uint32_t address, const std::array<std::uint32_t, BLOCK_WORDS>& words) {
  load_multiple(words);
  write_core_register(14, address);
  return access_result(run_at_system_speed(ARM_STMIA_R14_R0_R11, BLOCK_ACCESS_POLL_READS));
}

int ArmCore::transfer_words(std::uint32_t address, std::span<std::uint32_t> read_into,
                            std::span<const std::uint32_t> write_from, RunPace pace) {
  const bool reading = !read_into.empty();
  const std::size_t count = reading ? read_into.size() : write_from.size();
  std::vector<CaptureTicket> data;
  std::vector<CaptureTicket> statuses;
  data.reserve(reading ? count : 0);
  statuses.reserve(count / RUN_BLOCK_WORDS + 1);
  int result = 0;
  write_core_register(14, address);
  for (std::size_t done = 0; done < count && result == 0;) {
    const std::size_t n = std::min<std::size_t>(count - done, RUN_BLOCK_WORDS);
    const std::uint32_t mask = (std::uint32_t{1} << n) - 1;
    if (!reading) load_multiple(write_from.subspan(done, n));
    start_system_speed((reading ? ARM_LDMIA_R14_WRITEBACK : ARM_STMIA_R14_WRITEBACK) | mask, false);
    if (pace == RunPace::Deferred) {
      statuses.push_back(ice_read_deferred(ICE_DEBUG_STATUS));
    } else {
      const int reads = wait_for_debug_state(BLOCK_ACCESS_POLL_READS);
      if (reads == 0) result = -1;
      // The first access shows whether the core finishes one within the
      // status read that follows it; then the rest need not wait.
      if (pace == RunPace::Measure && reads == 1) pace = RunPace::Deferred;
    }
    if (reading && result == 0) {
      // A store at debug speed puts each register on the data bus, where chain
      // 1 captures it, one word per clock after its two pipeline NOPs. No
      // write-back: R14 has moved on already.
      exec_padded(ARM_STMIA_R14 | mask);
      for (std::size_t k = 0; k < n; ++k) data.push_back(exec_deferred(ARM_NOP, 0));
    }
    done += n;
  }
  // Every ticket is taken, also after a failure.
  for (std::size_t k = 0; k < data.size(); ++k) {
    std::uint32_t word = 0;
    if (!take_word(data[k], word)) result = -1;
    read_into[k] = word;
  }
  bool all_stopped = true;
  for (const CaptureTicket& ticket : statuses) {
    std::uint32_t status = 0;
    if (!take_ice_word(ticket, status)) result = -1;
    if (!status_shows_stopped(status)) all_stopped = false;
  }
  if (result != 0 || tap_.link_failed()) return -1;
  return all_stopped ? 0 : 1;
}

// A run whose deferred statuses showed the core slower than the scans: once it
// has stopped, the run is done again with a wait after every access.
int ArmCore::run_words(std::uint32_t address, std::span<std::uint32_t> read_into,
                       std::span<const std::uint32_t> write_from) {
  const int first = transfer_words(address, read_into, write_from, RunPace::Measure);
  if (first != 1) return first;
  if (wait_for_debug_state(BLOCK_ACCESS_POLL_READS) == 0) return -1;
  return transfer_words(address, read_into, write_from, RunPace::Wait) == 0 ? 0 : -1;
}

Status ArmCore::read_words(std::uint32_t address, std::span<std::uint32_t> words) {
  return access_result(words.empty() ? 0 : run_words(address, words, {}));
}

Status ArmCore::write_words(std::uint32_t address, std::span<const std::uint32_t> words) {
  return access_result(words.empty() ? 0 : run_words(address, {}, words));
}

}  // namespace quillox
