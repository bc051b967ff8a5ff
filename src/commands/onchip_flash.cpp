#include "commands/onchip_flash.h"

#include <algorithm>
#include <array>

#include "agent/onchip/onchip_protocol.h"
#include "base/bits.h"
#include "base/format.h"
#include "datafile/file_location.h"
#include "output/progress.h"
#include "port/sleep.h"

namespace quillox {

namespace {

// The work area as the stub uses it, from its start: the stub's code, its
// parameter block, the CRC table, its stack (growing down from the buffer) and
// the data buffer, which takes the rest.
constexpr std::uint32_t kStubMax = 0x400;
constexpr std::uint32_t kBlockOffset = 0x400;
constexpr std::uint32_t kTableOffset = 0x440;
constexpr std::uint32_t kBufferOffset = 0xC00;  // also the top of the stack
// Supervisor mode, IRQ and FIQ masked (IAP must not be interrupted), ARM state.
constexpr std::uint32_t kStubCpsr = 0xD3;
// Looks for the stub's status word: a few at once, then one a millisecond for
// up to 20 s, far longer than the longest IAP erase (UM10139: 400 ms).
constexpr int kStubQuickLooks = 8;
constexpr int kStubWaitLooks = kStubQuickLooks + 20000;
constexpr std::uint32_t kCoreWordPending = 0x2;  // comms control W bit

// UM10139, system control block: MEMMAP. 1 maps the user flash at 0, so that
// the vectors read and compare as programmed (0 shows the boot block's).
constexpr std::uint32_t kLpcMemmap = 0xE01FC040;
constexpr std::uint32_t kLpcMemmapUserFlash = 1;

// AT91SAM7S data sheet, EFC: MC_FMR, MC_FCR and MC_FSR from the controller's base.
constexpr std::uint32_t kEfcFcr = 4;
constexpr std::uint32_t kEfcFsr = 8;
constexpr std::uint32_t kEfcKey = 0x5Au << 24;
constexpr std::uint32_t kEfcWritePage = 0x1;
constexpr std::uint32_t kEfcClearLock = 0x4;
constexpr std::uint32_t kEfcSetGpnvm = 0xB;
constexpr std::uint32_t kFsrReady = 1u << 0;
constexpr std::uint32_t kFsrLockError = 1u << 2;
constexpr std::uint32_t kFsrProgramError = 1u << 3;
// The flash has 16 lock bits (MC_FSR bits 16-31), each over a sixteenth of it.
constexpr std::uint32_t kLockRegions = 16;
// MC_FSR reads waiting for FRDY: a page write takes some milliseconds, a read
// over JTAG tens of microseconds at least.
constexpr int kReadyPollReads = 20000;

const char* iap_status_name(std::uint32_t status) {
  // UM10139, IAP status codes.
  static constexpr std::array<const char*, 12> kNames{"CMD_SUCCESS",         "INVALID_COMMAND",
                                                      "SRC_ADDR_ERROR",      "DST_ADDR_ERROR",
                                                      "SRC_ADDR_NOT_MAPPED", "DST_ADDR_NOT_MAPPED",
                                                      "COUNT_ERROR",         "INVALID_SECTOR",
                                                      "SECTOR_NOT_BLANK",    "SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION",
                                                      "COMPARE_ERROR",       "BUSY"};
  return status < kNames.size() ? kNames[status] : "not an IAP status";
}

std::vector<std::uint32_t> words_of(const std::uint8_t* bytes, std::size_t count) {
  std::vector<std::uint32_t> words(count / 4);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = little_endian_word(bytes + 4 * i);
  return words;
}

std::string find_stub() {
  for (const char* name :
       {"agent/quillox-onchip.bin", "../share/quillox/agent/quillox-onchip.bin", "quillox-onchip.bin"}) {
    std::string path = name;
    if (locate_file(path, 4096) == 0) return path;
  }
  return {};
}

// One programming run on one bank.
class OnchipRun {
 public:
  OnchipRun(ArmCore& core, const Board& board, const FlashBank& bank)
      : core_(core), board_(board), bank_(bank), area_(board.work_area) {}

  Expected<OnchipResult> run(std::vector<FlashUnit> units, const OnchipOptions& options);

 private:
  bool lpc() const { return bank_.driver == FlashDriver::Lpc2000Iap; }
  std::uint32_t block_address() const { return area_.address + kBlockOffset; }
  std::uint32_t buffer_address() const { return area_.address + kBufferOffset; }
  Error link_or(std::string message) const {
    if (core_.tap().link_failed()) return adapter_error("ERROR: " + message + ": the link to the adapter was lost");
    return command_error("ERROR: " + message);
  }
  Error access_failed(const char* what, std::uint32_t address) const {
    return link_or(format_text("%s at 0x%08lX failed", what, static_cast<unsigned long>(address)));
  }

  Status start(std::size_t unit_count);
  // Reads the work area's first `bytes` into the backup, when the board asks
  // for one, before the run first uses them.
  Status save_area(std::uint32_t bytes);
  Status finish();
  // Runs the stub once on `block` (its op and arguments set); the status word.
  Expected<std::uint32_t> run_stub(std::array<std::uint32_t, ONCHIP_BLOCK_WORDS> block);
  // Which units differ from what the flash holds.
  Expected<std::vector<bool>> differing(const std::vector<FlashUnit>& units);
  unsigned sector_index(std::uint32_t start) const;
  Status write_lpc(const FlashUnit& unit);
  Status write_sam7(const FlashUnit& unit, std::vector<std::string>& notes);
  Status efc_command(std::uint32_t command, std::uint32_t page, std::uint32_t& status);
  // Reads MC_FSR until FRDY shows (the last status read in `status`).
  Status wait_ready(std::uint32_t& status);
  Status set_efc_timing(bool nv_bits);
  Status set_gpnvm(unsigned bit, std::vector<std::string>& notes);

  ArmCore& core_;
  const Board& board_;
  const FlashBank& bank_;
  const WorkArea& area_;
  std::vector<std::uint8_t> stub_;
  std::uint32_t buffer_bytes_ = 0;  // the data buffer's usable size
  std::uint32_t write_chunk_ = 0;   // LPC2000: bytes per copy through the buffer
  RegisterCache saved_registers_;
  std::vector<std::uint32_t> saved_area_;
  bool started_ = false;
  std::uint32_t saved_memmap_ = kLpcMemmapUserFlash;
  std::uint32_t saved_fmr_ = 0;
  std::uint32_t lock_bits_ = 0;
};

Status OnchipRun::start(std::size_t unit_count) {
  const std::string path = find_stub();
  if (!path.empty() && load_file(path, stub_) > 0 && stub_.size() <= kStubMax) {
    while (stub_.size() % 4 != 0) stub_.push_back(0);
  } else {
    stub_.clear();
    // The LPC2000's IAP calls need code on the target; the SAM7 only loses the
    // on-target compare, and reads the pages back instead.
    if (lpc()) return command_error("ERROR: no on-chip flash stub (agent/quillox-onchip.bin beside quillox)");
  }
  if (!stub_.empty()) {
    if (area_.size < kBufferOffset + 256) {
      return command_error(format_text("ERROR: the board's work area (%lu bytes) is too small for the flash stub",
                                       static_cast<unsigned long>(area_.size)));
    }
    buffer_bytes_ = (area_.size - kBufferOffset) & ~0xFFu;
    // IAP copies at most 4 KiB at a time, and a larger buffer only costs more
    // of the work area to save and put back.
    write_chunk_ = buffer_bytes_ >= 4096 ? 4096 : buffer_bytes_;
  }

  Expected<bool> stopped = core_.learn_state();
  if (!stopped) return stopped.take_error();
  if (!*stopped && !core_.halt()) return link_or("the core does not stop for flash programming");
  // A run cut off in the middle of a block transfer can leave the core part way
  // through a multi-word load, which takes the next words fed as its data: the
  // registers just read are not the core's, and the first access at system
  // speed runs off instead of coming back. Then the core is stopped afresh
  // (its registers read again) and the access tried once more.
  std::uint32_t probe = 0;
  if (!core_.read_word(area_.address, probe)) {
    if (core_.tap().link_failed()) return access_failed("reading the work area", area_.address);
    core_.forget_state();
    if (!core_.halt()) return link_or("the core does not stop for flash programming");
    if (!core_.read_word(area_.address, probe)) return access_failed("reading the work area", area_.address);
  }
  saved_registers_ = core_.registers;
  started_ = true;

  if (!stub_.empty()) {
    const std::size_t results = std::min<std::size_t>(unit_count, buffer_bytes_ / 4) * 4;
    if (Status saved = save_area(kBufferOffset + static_cast<std::uint32_t>(results)); !saved) return saved;
    const std::vector<std::uint32_t> code = words_of(stub_.data(), stub_.size());
    if (!core_.write_words(area_.address, code)) return access_failed("placing the flash stub", area_.address);
  }
  if (lpc()) {
    if (!core_.read_word(kLpcMemmap, saved_memmap_)) return access_failed("reading MEMMAP", kLpcMemmap);
    if (saved_memmap_ != kLpcMemmapUserFlash && !core_.write_word(kLpcMemmap, kLpcMemmapUserFlash))
      return access_failed("writing MEMMAP", kLpcMemmap);
  } else {
    if (!core_.read_word(bank_.controller, saved_fmr_)) return access_failed("reading MC_FMR", bank_.controller);
    // A command an earlier run left in flight (its link cut) is waited out
    // first; the read that shows FRDY also clears its LOCKE and PROGE.
    std::uint32_t status = 0;
    if (Status ready = wait_ready(status); !ready) return ready;
    lock_bits_ = status >> 16;
  }
  return {};
}

Status OnchipRun::save_area(std::uint32_t bytes) {
  if (!area_.backup) return {};
  const std::size_t have = saved_area_.size();
  if (bytes / 4 <= have) return {};
  std::vector<std::uint32_t> more(bytes / 4 - have);
  const auto from = static_cast<std::uint32_t>(area_.address + 4 * have);
  if (!core_.read_words(from, more)) return access_failed("saving the work area", from);
  saved_area_.insert(saved_area_.end(), more.begin(), more.end());
  return {};
}

// Puts back what the run borrowed, as far as the link allows.
Status OnchipRun::finish() {
  if (!started_ || core_.tap().link_failed()) return {};
  Status result;
  if (lpc() && saved_memmap_ != kLpcMemmapUserFlash && !core_.write_word(kLpcMemmap, saved_memmap_))
    result = access_failed("putting MEMMAP back", kLpcMemmap);
  if (!lpc() && !core_.write_word(bank_.controller, saved_fmr_))
    result = access_failed("putting MC_FMR back", bank_.controller);
  if (!saved_area_.empty() && !core_.write_words(area_.address, saved_area_))
    result = access_failed("putting the work area back", area_.address);
  core_.registers = saved_registers_;
  return result;
}

Expected<std::uint32_t> OnchipRun::run_stub(std::array<std::uint32_t, ONCHIP_BLOCK_WORDS> block) {
  block[ONCHIP_TABLE] = area_.address + kTableOffset;
  block[ONCHIP_IAP] = bank_.iap_entry;
  block[ONCHIP_CCLK] = bank_.core_clock_khz;
  if (!core_.write_words(block_address(), block))
    return access_failed("writing the stub's parameters", block_address());
  // A word left on the channel by an earlier run would be taken for this one's status.
  if ((core_.ice_access(ICE_COMMS_CONTROL, 0) & kCoreWordPending) != 0) core_.ice_access(ICE_COMMS_DATA, 0);
  RegisterCache& registers = core_.registers;
  registers.regs[0] = block_address();
  registers.regs[13] = buffer_address();
  registers.regs[REG_PC] = area_.address;
  registers.regs[REG_CPSR] = kStubCpsr;
  if (!core_.restart()) return link_or("starting the flash stub");
  // The stub's status word: a few quick looks (most calls take microseconds),
  // then one a millisecond, so a long CRC or erase costs few scans.
  std::uint32_t status = 0;
  bool answered = false;
  for (int look = 0; look < kStubWaitLooks && !answered; ++look) {
    if (look >= kStubQuickLooks) platform_sleep_ms(1);
    answered = (core_.ice_access(ICE_COMMS_CONTROL, 0) & kCoreWordPending) != 0;
    if (answered) status = core_.ice_access(ICE_COMMS_DATA, 0);
    if (core_.tap().link_failed()) return link_or("waiting for the flash stub");
  }
  if (!core_.halt()) return link_or("the core does not stop after the flash stub");
  if (!answered) return command_error("ERROR: the flash stub did not finish (no status on the comms channel)");
  return status;
}

Expected<std::vector<bool>> OnchipRun::differing(const std::vector<FlashUnit>& units) {
  std::vector<bool> differs(units.size(), true);
  if (stub_.empty()) {
    // No stub: each unit read back through the block path.
    for (std::size_t i = 0; i < units.size(); ++i) {
      std::vector<std::uint32_t> words(units[i].bytes.size() / 4);
      if (!core_.read_words(units[i].start, words)) return access_failed("reading flash", units[i].start);
      differs[i] = words != words_of(units[i].bytes.data(), units[i].bytes.size());
    }
    return differs;
  }
  // Runs of neighbouring units of one size, as many as the buffer holds results for.
  for (std::size_t first = 0; first < units.size();) {
    const auto size = static_cast<std::uint32_t>(units[first].bytes.size());
    std::size_t count = 1;
    while (first + count < units.size() && count < buffer_bytes_ / 4 && units[first + count].bytes.size() == size &&
           units[first + count].start == units[first].start + count * size) {
      ++count;
    }
    std::array<std::uint32_t, ONCHIP_BLOCK_WORDS> block{};
    block[ONCHIP_OP] = ONCHIP_OP_CRC;
    block[ONCHIP_ARG0] = units[first].start;
    block[ONCHIP_ARG1] = size;
    block[ONCHIP_ARG2] = static_cast<std::uint32_t>(count);
    block[ONCHIP_ARG3] = buffer_address();
    Expected<std::uint32_t> status = run_stub(block);
    if (!status) return status.take_error();
    std::vector<std::uint32_t> crcs(count);
    if (!core_.read_words(buffer_address(), crcs)) return access_failed("reading the CRCs", buffer_address());
    for (std::size_t k = 0; k < count; ++k) differs[first + k] = crcs[k] != crc32_of(units[first + k].bytes);
    first += count;
  }
  return differs;
}

unsigned OnchipRun::sector_index(std::uint32_t start) const {
  unsigned index = 0;
  std::uint64_t at = bank_.base;
  for (const SectorRun& run : bank_.sectors) {
    if (start < at + std::uint64_t{run.size} * run.count) return index + static_cast<unsigned>((start - at) / run.size);
    at += std::uint64_t{run.size} * run.count;
    index += run.count;
  }
  return index;
}

Status OnchipRun::write_lpc(const FlashUnit& unit) {
  const unsigned sector = sector_index(unit.start);
  const auto failed = [&](const char* what, std::uint32_t status, std::uint32_t address) {
    return command_error(format_text("ERROR: IAP %s of sector %u failed at 0x%08lX: status %lu (%s)", what, sector,
                                     static_cast<unsigned long>(address), static_cast<unsigned long>(status),
                                     iap_status_name(status)));
  };
  std::array<std::uint32_t, ONCHIP_BLOCK_WORDS> block{};
  block[ONCHIP_OP] = ONCHIP_OP_ERASE;
  block[ONCHIP_ARG0] = sector;
  block[ONCHIP_ARG1] = sector;
  Expected<std::uint32_t> status = run_stub(block);
  if (!status) return status.take_error();
  if (*status != 0) return failed("erase", *status, unit.start);
  // Erased flash reads 0xFF: only up to the last 256 bytes holding anything else are copied.
  std::size_t used = unit.bytes.size();
  while (used > 0 && unit.bytes[used - 1] == 0xFF) --used;
  used = (used + 255) & ~std::size_t{255};
  for (std::size_t offset = 0; offset < used; offset += write_chunk_) {
    const std::size_t length = std::min<std::size_t>(write_chunk_, used - offset);
    if (Status saved = save_area(kBufferOffset + static_cast<std::uint32_t>(length)); !saved) return saved;
    const std::vector<std::uint32_t> words = words_of(unit.bytes.data() + offset, length);
    if (!core_.write_words(buffer_address(), words)) return access_failed("filling the buffer", buffer_address());
    block = {};
    block[ONCHIP_OP] = ONCHIP_OP_WRITE;
    block[ONCHIP_ARG0] = unit.start + static_cast<std::uint32_t>(offset);
    block[ONCHIP_ARG1] = buffer_address();
    block[ONCHIP_ARG2] = static_cast<std::uint32_t>(length);
    block[ONCHIP_ARG3] = sector;
    status = run_stub(block);
    if (!status) return status.take_error();
    if (*status != 0) {
      std::uint32_t at = unit.start;
      if (!core_.read_word(block_address() + 4 * ONCHIP_DETAIL, at))
        return access_failed("reading the stub's result", block_address());
      return failed("write", *status, at);
    }
  }
  return {};
}

// AT91SAM7S data sheet, MC_FMR: FMCN, the master clocks in 1 us for the
// non-volatile bits and in 1.5 us for page writes (rounded up, at most 255; 0
// at or below 33 kHz); FWS, one wait state above 30 MHz.
Status OnchipRun::set_efc_timing(bool nv_bits) {
  const std::uint64_t hz = std::uint64_t{bank_.core_clock_khz} * 1000;
  std::uint64_t cycles = nv_bits ? hz / 1000000 + 1 : hz / 1000000 + hz / 2000000 + 1;
  if (hz <= 33333) cycles = 0;
  cycles = std::min<std::uint64_t>(cycles, 0xFF);
  const std::uint32_t wait_states = hz > 30000000 ? 1 : 0;
  const auto fmr = static_cast<std::uint32_t>(cycles << 16 | wait_states << 8);
  if (!core_.write_word(bank_.controller, fmr)) return access_failed("writing MC_FMR", bank_.controller);
  return {};
}

Status OnchipRun::efc_command(std::uint32_t command, std::uint32_t page, std::uint32_t& status) {
  const std::uint32_t fcr = bank_.controller + kEfcFcr;
  if (!core_.write_word(fcr, kEfcKey | (page & 0x3FF) << 8 | command)) return access_failed("writing MC_FCR", fcr);
  return wait_ready(status);
}

Status OnchipRun::wait_ready(std::uint32_t& status) {
  const std::uint32_t fsr = bank_.controller + kEfcFsr;
  for (int read = 0; read < kReadyPollReads; ++read) {
    if (!core_.read_word(fsr, status)) return access_failed("reading MC_FSR", fsr);
    if ((status & kFsrReady) != 0) return {};
  }
  return command_error(format_text("ERROR: the EFC did not show FRDY within %d reads of MC_FSR", kReadyPollReads));
}

Status OnchipRun::write_sam7(const FlashUnit& unit, std::vector<std::string>& notes) {
  const std::uint32_t offset = unit.start - bank_.base;
  const std::uint32_t page = offset / static_cast<std::uint32_t>(unit.bytes.size());
  const std::uint32_t region = offset / (bank_.size / kLockRegions);
  std::uint32_t status = 0;
  if ((lock_bits_ >> region & 1) != 0) {
    if (Status timing = set_efc_timing(true); !timing) return timing;
    if (Status done = efc_command(kEfcClearLock, page, status); !done) return done;
    if ((status & (kFsrLockError | kFsrProgramError)) != 0 || (status >> 16 >> region & 1) != 0) {
      return command_error(format_text("ERROR: the EFC did not clear lock bit %lu (MC_FSR 0x%08lX)",
                                       static_cast<unsigned long>(region), static_cast<unsigned long>(status)));
    }
    lock_bits_ &= ~(1u << region);
    const std::uint32_t region_size = bank_.size / kLockRegions;
    notes.push_back(format_text("Lock region %lu (0x%08lX-0x%08lX) unlocked to write it",
                                static_cast<unsigned long>(region),
                                static_cast<unsigned long>(bank_.base + region * region_size),
                                static_cast<unsigned long>(bank_.base + (region + 1) * region_size - 1)));
    if (Status timing = set_efc_timing(false); !timing) return timing;
  }
  // Word stores into the flash fill the page latch; the command writes it.
  const std::vector<std::uint32_t> words = words_of(unit.bytes.data(), unit.bytes.size());
  if (!core_.write_words(unit.start, words)) return access_failed("filling the page latch", unit.start);
  if (Status done = efc_command(kEfcWritePage, page, status); !done) return done;
  if ((status & (kFsrLockError | kFsrProgramError)) != 0) {
    return command_error(format_text("ERROR: the EFC refused to write page %lu at 0x%08lX (MC_FSR 0x%08lX: %s)",
                                     static_cast<unsigned long>(page), static_cast<unsigned long>(unit.start),
                                     static_cast<unsigned long>(status),
                                     (status & kFsrLockError) != 0 ? "locked" : "programming error"));
  }
  std::vector<std::uint32_t> back(words.size());
  if (!core_.read_words(unit.start, back)) return access_failed("reading the page back", unit.start);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (back[i] == words[i]) continue;
    const auto at = static_cast<unsigned long>(unit.start + 4 * i);
    return command_error(format_text("ERROR: page %lu at 0x%08lX reads back 0x%08lX at 0x%08lX, written 0x%08lX",
                                     static_cast<unsigned long>(page), static_cast<unsigned long>(unit.start),
                                     static_cast<unsigned long>(back[i]), at, static_cast<unsigned long>(words[i])));
  }
  return {};
}

Status OnchipRun::set_gpnvm(unsigned bit, std::vector<std::string>& notes) {
  std::uint32_t status = 0;
  if (!core_.read_word(bank_.controller + kEfcFsr, status))
    return access_failed("reading MC_FSR", bank_.controller + kEfcFsr);
  if ((status >> 8 >> bit & 1) != 0) {
    notes.push_back(format_text("GPNVM bit %u was already set", bit));
    return {};
  }
  if (Status timing = set_efc_timing(true); !timing) return timing;
  if (Status done = efc_command(kEfcSetGpnvm, bit, status); !done) return done;
  if ((status & kFsrProgramError) != 0 || (status >> 8 >> bit & 1) == 0) {
    return command_error(
        format_text("ERROR: the EFC did not set GPNVM bit %u (MC_FSR 0x%08lX): the part may not have it", bit,
                    static_cast<unsigned long>(status)));
  }
  notes.push_back(format_text("GPNVM bit %u set", bit));
  return {};
}

Expected<OnchipResult> OnchipRun::run(std::vector<FlashUnit> units, const OnchipOptions& options) {
  OnchipResult result;
  result.units = static_cast<unsigned>(units.size());
  if (lpc() && options.vector_checksum && !units.empty() && units.front().start == 0 &&
      units.front().bytes.size() >= 32) {
    std::vector<std::uint8_t>& vectors = units.front().bytes;
    const bool given = std::any_of(vectors.begin(), vectors.begin() + 32, [](std::uint8_t b) { return b != 0xFF; });
    const std::uint32_t word = vector_checksum(std::span<const std::uint8_t>(vectors.data(), 32));
    if (given && word != little_endian_word(vectors.data() + 0x14)) {
      for (unsigned i = 0; i < 4; ++i) vectors[0x14 + i] = static_cast<std::uint8_t>(word >> (8 * i));
      result.notes.push_back(
          format_text("Vector checksum 0x%08lX put into the image at 0x00000014 (the boot "
                      "loader runs only vectors that sum to zero)",
                      static_cast<unsigned long>(word)));
    }
  } else if (lpc() && !units.empty() && units.front().start == 0 && units.front().bytes.size() >= 32) {
    const std::vector<std::uint8_t>& vectors = units.front().bytes;
    if (vector_checksum(std::span<const std::uint8_t>(vectors.data(), 32)) !=
        little_endian_word(vectors.data() + 0x14)) {
      result.notes.push_back(
          "The image's vectors do not sum to zero, and nochecksum keeps them: the boot loader "
          "will not run it");
    }
  }

  Status body = [&]() -> Status {
    if (Status started = start(units.size()); !started) return started;
    Expected<std::vector<bool>> differs = differing(units);
    if (!differs) return differs.take_error();
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < units.size(); ++i)
      if ((*differs)[i]) total += units[i].bytes.size();
    std::optional<Progress> progress;
    if (options.out != nullptr) progress.emplace(*options.out, "Programming flash", total);
    if (!lpc() && total != 0) {
      if (Status timing = set_efc_timing(false); !timing) return timing;
    }
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (!(*differs)[i]) continue;
      Status written = lpc() ? write_lpc(units[i]) : write_sam7(units[i], result.notes);
      if (!written) {
        Error error = written.take_error();
        error.message += format_text(
            "; stopped in the %s at 0x%08lX after %u of the %u that differ, so PROGRAM again goes on from there",
            lpc() ? "sector" : "page", static_cast<unsigned long>(units[i].start), result.written,
            static_cast<unsigned>(std::count(differs->begin(), differs->end(), true)));
        return error;
      }
      ++result.written;
      done += units[i].bytes.size();
      if (progress) progress->update(done);
    }
    if (options.gpnvm_bit && !lpc()) {
      if (Status set = set_gpnvm(*options.gpnvm_bit, result.notes); !set) return set;
    }
    if (options.verify) {
      Expected<std::vector<bool>> after = differing(units);
      if (!after) return after.take_error();
      for (std::size_t i = 0; i < units.size(); ++i) {
        if (!(*after)[i]) continue;
        if (result.mismatches++ == 0) result.first_mismatch = units[i].start;
      }
    }
    return {};
  }();
  Status restored = finish();
  if (!body) return body.take_error();
  if (!restored) return restored.take_error();
  return result;
}

}  // namespace

bool onchip_driver(FlashDriver driver) {
  return driver == FlashDriver::Lpc2000Iap || driver == FlashDriver::At91sam7Efc;
}

std::vector<FlashUnit> blank_units(const FlashBank& bank, std::uint32_t address, std::uint64_t length) {
  std::vector<FlashUnit> units;
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{address} + length, bank.end());
  std::uint64_t at = address;
  while (at < end && at >= bank.base) {
    std::uint32_t start = 0;
    const SectorRun unit = bank.sector_of(static_cast<std::uint32_t>(at), start);
    if (unit.size == 0) break;
    units.push_back({start, std::vector<std::uint8_t>(unit.size, 0xFF)});
    at = std::uint64_t{start} + unit.size;
  }
  return units;
}

std::uint32_t vector_checksum(std::span<const std::uint8_t> vectors) {
  std::uint32_t sum = 0;
  for (std::size_t offset = 0; offset < 32; offset += 4) {
    if (offset != 0x14) sum += little_endian_word(vectors.data() + offset);
  }
  return 0u - sum;
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc & 1u) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

Expected<OnchipResult> program_onchip(ArmCore& core, const Board& board, const FlashBank& bank,
                                      std::vector<FlashUnit> units, const OnchipOptions& options) {
  if (!onchip_driver(bank.driver)) {
    return command_error(format_text("ERROR: flash bank \"%s\" is programmed by the %s driver, not an on-chip one",
                                     bank.name.c_str(), flash_driver_name(bank.driver)));
  }
  OnchipRun run(core, board, bank);
  return run.run(std::move(units), options);
}

}  // namespace quillox
