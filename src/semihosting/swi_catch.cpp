#include "semihosting/swi_catch.h"

#include <array>
#include <vector>

#include "base/format.h"

namespace quillox {

namespace {

constexpr int kControlValueField = 4;

const BankedRegister& supervisor_spsr() {
  for (const BankedRegister& reg : banked_registers()) {
    if (reg.mode == MODE_SUPERVISOR && reg.number == BANKED_SPSR) return reg;
  }
  return banked_registers().front();  // not reached: the table holds it
}

std::uint32_t little_endian(std::span<const std::uint8_t> bytes) {
  std::uint32_t word = 0;
  for (std::size_t k = bytes.size(); k-- > 0;) word = (word << 8) | bytes[k];
  return word;
}

Error unreadable(const char* what, std::uint32_t address) {
  return command_error(
      format_text("semihosting: cannot read the %s at 0x%08lX", what, static_cast<unsigned long>(address)));
}

}  // namespace

HeapInfo heap_for_program(const Board& board, std::uint32_t start) {
  const MemoryRegion* region = board.find_region(start & ~1u, 4);
  if (region == nullptr || region->kind != RegionKind::Ram) {
    region = nullptr;
    for (const MemoryRegion& candidate : board.regions) {
      if (candidate.kind == RegionKind::Ram) {
        region = &candidate;
        break;
      }
    }
  }
  return region == nullptr ? HeapInfo{} : heap_in_region(region->start, region->size);
}

bool CoreMemory::read_words(std::uint32_t address, std::span<std::uint32_t> words) {
  return core_.read_words(address, words).is_ok();
}

bool CoreMemory::read(std::uint32_t address, std::span<std::uint8_t> into) {
  if (into.empty()) return true;
  if (board_.find_region(address, into.size()) == nullptr) return false;
  const std::uint32_t first = address & ~3u;
  const std::uint64_t end = (std::uint64_t{address} + into.size() + 3) & ~std::uint64_t{3};
  std::vector<std::uint32_t> words(static_cast<std::size_t>((end - first) / 4));
  if (!read_words(first, words)) return false;
  for (std::size_t k = 0; k < into.size(); ++k) {
    const std::size_t at = (address - first) + k;
    into[k] = static_cast<std::uint8_t>(words[at / 4] >> (8 * (at % 4)));
  }
  return true;
}

bool CoreMemory::write(std::uint32_t address, std::span<const std::uint8_t> from) {
  if (from.empty()) return true;
  const MemoryRegion* region = board_.find_region(address, from.size());
  if (region == nullptr || (region->kind != RegionKind::Ram && region->kind != RegionKind::Io)) return false;
  const std::uint32_t first = address & ~3u;
  const std::uint64_t end = (std::uint64_t{address} + from.size() + 3) & ~std::uint64_t{3};
  std::vector<std::uint32_t> words(static_cast<std::size_t>((end - first) / 4));
  // The words the bytes only partly cover keep their other bytes.
  const bool ragged_start = address != first;
  const bool ragged_end = std::uint64_t{address} + from.size() != end;
  if (ragged_start && !read_words(first, std::span<std::uint32_t>(words).first(1))) return false;
  if (ragged_end && (words.size() > 1 || !ragged_start) &&
      !read_words(static_cast<std::uint32_t>(end - 4), std::span<std::uint32_t>(words).last(1))) {
    return false;
  }
  for (std::size_t k = 0; k < from.size(); ++k) {
    const std::size_t at = (address - first) + k;
    const unsigned shift = static_cast<unsigned>(8 * (at % 4));
    words[at / 4] = (words[at / 4] & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(from[k]) << shift);
  }
  return core_.write_words(first, words).is_ok();
}

Expected<std::uint32_t> vector_target(std::uint32_t vector, std::uint32_t instruction, TargetMemory& memory) {
  constexpr std::uint32_t kAlways = 0xE;
  if ((instruction >> 28) == kAlways && (instruction & 0x0F000000) == 0x0A000000) {  // B
    std::uint32_t offset = (instruction & 0x00FFFFFF) << 2;
    if ((offset & 0x02000000) != 0) offset |= 0xFC000000;
    return vector + 8 + offset;
  }
  if ((instruction >> 28) == kAlways && (instruction & 0x0F7FF000) == 0x051FF000) {  // LDR PC, [PC, #+/-imm]
    const std::uint32_t offset = instruction & 0xFFF;
    const std::uint32_t address = (instruction & 0x00800000) != 0 ? vector + 8 + offset : vector + 8 - offset;
    std::array<std::uint8_t, 4> bytes{};
    if (!memory.read(address, bytes)) return unreadable("SWI handler's address", address);
    // A load into the PC does not change the state on this core: the low bits are dropped.
    return little_endian(bytes) & ~3u;
  }
  return command_error(format_text(
      "semihosting: the SWI vector at 0x%08lX holds 0x%08lX; only B and LDR PC, [PC, #offset] can be passed on "
      "to the program's own SWI handler",
      static_cast<unsigned long>(vector), static_cast<unsigned long>(instruction)));
}

Status SwiCatch::enable() {
  if (enabled()) return Status::ok();
  Expected<int> unit = core_.ice.claim_unit(UnitUser::Semihosting);
  if (!unit) return unit.take_error();
  unit_ = *unit;
  WatchUnitSetting setting;
  setting.address_value = vector();
  setting.address_mask = 0x3;
  setting.control_value = 0;  // off until the core runs
  setting.control_mask = WATCH_CONTROL_MASK_ALL & ~WATCH_CONTROL_DATA;
  core_.ice.program_unit(UnitUser::Semihosting, unit_, setting);
  return Status::ok();
}

void SwiCatch::disable() {
  if (!enabled()) return;
  core_.ice.release(UnitUser::Semihosting);
  unit_ = -1;
}

void SwiCatch::arm() {
  if (!enabled()) return;
  core_.ice.write_unit_register(UnitUser::Semihosting, unit_, kControlValueField, WATCH_CONTROL_ENABLE);
}

void SwiCatch::quiet() {
  if (!enabled()) return;
  core_.ice.write_unit_register(UnitUser::Semihosting, unit_, kControlValueField, 0);
}

bool SwiCatch::at_vector() const { return enabled() && core_.is_stopped() && core_.registers.regs[REG_PC] == vector(); }

// The core took the SWI into Supervisor mode, whose SPSR an MRS reads there
// directly; in any other mode (a stop at the vector that was no SWI) the
// register is reached through a mode switch.
Expected<std::uint32_t> SwiCatch::read_supervisor_spsr() {
  if ((core_.registers.regs[REG_CPSR] & CPSR_MODE) != MODE_SUPERVISOR) return core_.read_banked(supervisor_spsr());
  core_.exec_padded(ARM_MRS_R0_SPSR);
  const std::uint32_t spsr = core_.read_core_register(0);
  if (core_.tap().link_failed()) return adapter_error("");
  return spsr;
}

Status SwiCatch::load_caller_bank(std::uint32_t caller_mode) {
  for (const BankedRegister& reg : banked_registers()) {
    if (!banked_register_is_current(reg, caller_mode)) continue;
    const Expected<std::uint32_t> value = core_.read_banked(reg);
    if (!value) return value.status();
    core_.registers.regs[static_cast<std::size_t>(reg.number)] = *value;
  }
  return Status::ok();
}

Status SwiCatch::let_run(bool resume) {
  if (!resume) return Status::ok();
  arm();
  return core_.restart();
}

Expected<CaughtCall> SwiCatch::handle(Semihost& semihost, bool resume) {
  quiet();
  RegisterCache& cache = core_.registers;
  const std::uint32_t lr = cache.regs[REG_LR];
  const Expected<std::uint32_t> spsr = read_supervisor_spsr();
  if (!spsr) return spsr.error();
  const bool thumb = (*spsr & CPSR_THUMB) != 0;
  bool semihosting = false;
  if (thumb) {
    std::array<std::uint8_t, 2> half{};
    if (!memory_.read(lr - 2, half)) return unreadable("SWI instruction", lr - 2);
    semihosting = little_endian(half) == THUMB_SEMIHOSTING_SWI;
  } else {
    std::array<std::uint8_t, 4> word{};
    if (!memory_.read(lr - 4, word)) return unreadable("SWI instruction", lr - 4);
    semihosting = (little_endian(word) & 0x0FFFFFFF) == ARM_SEMIHOSTING_SWI;
  }

  CaughtCall caught;
  if (!semihosting) {
    std::array<std::uint8_t, 4> bytes{};
    if (!memory_.read(vector(), bytes)) return unreadable("SWI vector", vector());
    Expected<std::uint32_t> target = vector_target(vector(), little_endian(bytes), memory_);
    if (!target) return target.take_error();
    cache.regs[REG_PC] = *target;
    caught.outcome = CatchOutcome::PassedOn;
    if (Status running = let_run(resume); !running) return running.take_error();
    return caught;
  }

  caught.operation = cache.regs[0];
  caught.result = semihost.call(cache.regs[0], cache.regs[1], memory_);
  if (core_.tap().link_failed()) return adapter_error("");
  if (caught.result.exited) {
    caught.outcome = CatchOutcome::Exited;
    return caught;
  }
  const std::uint32_t caller_mode = *spsr & CPSR_MODE;
  if (caller_mode != MODE_SUPERVISOR) {
    if (Status bank = load_caller_bank(caller_mode); !bank) return bank.take_error();
  }
  cache.regs[0] = caught.result.r0;
  cache.regs[REG_PC] = lr;
  cache.regs[REG_CPSR] = *spsr;
  if (Status running = let_run(resume); !running) return running.take_error();
  return caught;
}

}  // namespace quillox
