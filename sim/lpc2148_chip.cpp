#include "lpc2148_chip.h"

#include <algorithm>

#include "sim_log.h"

namespace qsim {

using namespace lpc2148;

namespace lpc2148 {

std::uint32_t sector_offset(unsigned sector) {
  if (sector < 8) return sector * 0x1000;
  if (sector < 22) return 0x8000 + (sector - 8) * 0x8000;
  return 0x78000 + (sector - 22) * 0x1000;
}

std::uint32_t sector_size(unsigned sector) { return sector >= 8 && sector < 22 ? 0x8000 : 0x1000; }

}  // namespace lpc2148

namespace {

constexpr std::uint32_t kBootBlockOffset = kFlashSize - kBootBlockSize;  // 0x7D000 in the array
constexpr std::uint32_t kIapAddress = kIapEntry & ~1u;
constexpr std::uint32_t kTimer0Base = 0xE0004000, kUart0Base = 0xE000C000, kScbBase = 0xE01FC000, kVicBase = 0xFFFFF000;
constexpr std::uint32_t kPeripheralWindow = 0x4000;
constexpr unsigned kTimer0Source = 4;  // VIC channel of Timer0 (UM10139, VIC: connection of interrupt sources)

std::uint32_t le32(const std::uint8_t* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void put32(std::vector<std::uint8_t>& store, std::uint32_t offset, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) store[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool inside(std::uint32_t address, std::uint32_t base, std::uint32_t size) { return address - base < size; }

}  // namespace

Lpc2148Chip::Lpc2148Chip(const ChipOptions& options) : uart0_(options.uart) {
  // The boot block as this model has it: the vectors load the PC from the words behind
  // them, reset into the boot loader's user-code check, every other exception into the
  // loop where the boot loader waits for ISP commands.
  for (std::uint32_t vector = 0; vector < 8; ++vector) {
    put32(flash_, kBootBlockOffset + 4 * vector, 0xE59FF018);  // LDR PC, [PC, #0x18]
    put32(flash_, kBootBlockOffset + 0x20 + 4 * vector, vector == 0 ? kBootCheckEntry : kBootLoaderWait);
  }
  put32(flash_, kBootLoaderWait - kBootBlockBase + kBootBlockOffset, 0xEAFFFFFE);  // B .
  reset();
}

void Lpc2148Chip::reset() {
  memmap_ = 0;  // boot loader mode: the boot block's vectors at 0
  prepared_.fill(false);
  mamcr_ = 0;
  mamtim_ = 7;
  pllcon_ = pllcfg_ = pll_active_con_ = pll_active_cfg_ = pll_feed_ = 0;
  vpbdiv_ = 0;
  pconp_ = 0x001817BE;
  pcon_ = scs_ = extint_ = pll1con_ = pll1cfg_ = 0;
  vic_raw_software_ = vic_select_ = vic_enable_ = vic_protection_ = vic_default_vector_ = 0;
  vic_vector_.fill(0);
  vic_control_.fill(0);
  timer0_.reset();
  timer0_.set_pclk_divider(4);
  uart0_.reset();
  plain_registers_.clear();
  update_interrupts();
}

// ---- memory map -----------------------------------------------------------------------

const std::uint8_t* Lpc2148Chip::memory_at(std::uint32_t address) const {
  if (address < 0x40) {
    switch (memmap_ & 3) {
      case 1: return &flash_[address];
      case 2: return &ram_[address];
      default: return &flash_[kBootBlockOffset + address];  // boot loader mode (3 is reserved)
    }
  }
  if (address < kFlashSize) return &flash_[address];
  if (inside(address, kRamBase, kRamSize)) return &ram_[address - kRamBase];
  if (inside(address, kUsbRamBase, kUsbRamSize)) return &usb_ram_[address - kUsbRamBase];
  // UM10139, memory map: the boot block is seen at 0x7FFFD000-0x7FFFFFFF only; above
  // it lie the external memory and the peripherals, which hold no copy of it.
  if (inside(address, kBootBlockBase, kBootBlockSize)) return &flash_[kBootBlockOffset + (address - kBootBlockBase)];
  return nullptr;
}

std::uint32_t Lpc2148Chip::read_word(std::uint32_t address) const {
  address &= ~3u;
  const std::uint8_t* bytes = memory_at(address);
  return bytes ? le32(bytes) : 0;
}

std::uint32_t Lpc2148Chip::read(std::uint32_t address, int size) {
  std::uint32_t word = address >= 0xE0000000 ? peripheral_read(address & ~3u) : read_word(address);
  if (size == 4) return word;
  const unsigned shift = 8 * (address & (size == 2 ? 2u : 3u));
  return (word >> shift) & (size == 2 ? 0xFFFFu : 0xFFu);
}

void Lpc2148Chip::write(std::uint32_t address, std::uint32_t value, int size) {
  if (size == 4) address &= ~3u;
  if (size == 2) address &= ~1u;
  if (address >= 0xE0000000) {
    // Peripheral registers take the value as the core drives it on the lanes.
    if (size == 1) value = (value & 0xFF) * 0x01010101u;
    if (size == 2) value = (value & 0xFFFF) * 0x00010001u;
    peripheral_write(address & ~3u, value);
    return;
  }
  std::uint8_t* bytes = nullptr;
  if (address < 0x40 && (memmap_ & 3) == 2)
    bytes = &ram_[address];
  else if (inside(address, kRamBase, kRamSize))
    bytes = &ram_[address - kRamBase];
  else if (inside(address, kUsbRamBase, kUsbRamSize))
    bytes = &usb_ram_[address - kUsbRamBase];
  if (!bytes) {
    // Flash and the boot block change only through IAP.
    log_event("write of 0x%08X to 0x%08X ignored (not RAM)", value, address);
    return;
  }
  for (unsigned i = 0; i < static_cast<unsigned>(size); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool Lpc2148Chip::load(std::uint32_t address, const std::uint8_t* bytes, std::size_t length) {
  struct Store {
    std::uint32_t base;
    std::uint32_t size;
    std::uint8_t* data;
  };
  for (Store store : {Store{0, kUserFlashSize, flash_.data()}, Store{kRamBase, kRamSize, ram_.data()},
                      Store{kUsbRamBase, kUsbRamSize, usb_ram_.data()}}) {
    const std::uint32_t offset = address - store.base;
    if (offset >= store.size || length > store.size - offset) continue;
    std::copy(bytes, bytes + length, store.data + offset);
    return true;
  }
  return false;
}

std::vector<Bus::Region> Lpc2148Chip::load_regions() const {
  return {{"flash", 0, kUserFlashSize}, {"RAM", kRamBase, kRamSize}, {"USB RAM", kUsbRamBase, kUsbRamSize}};
}

// ---- peripherals ----------------------------------------------------------------------

std::uint32_t Lpc2148Chip::peripheral_read(std::uint32_t address) {
  if (inside(address, kTimer0Base, kPeripheralWindow)) return timer0_.read(address - kTimer0Base, 4);
  if (inside(address, kUart0Base, kPeripheralWindow)) return uart0_.read(address - kUart0Base, 4);
  if (inside(address, kVicBase, 0x1000)) {
    const std::uint32_t offset = address - kVicBase;
    const std::uint32_t raw = vic_raw_software_ | (timer0_.interrupt() ? 1u << kTimer0Source : 0u);
    switch (offset) {
      case 0x000: return raw & vic_enable_ & ~vic_select_;  // VICIRQStatus
      case 0x004: return raw & vic_enable_ & vic_select_;   // VICFIQStatus
      case 0x008: return raw;                               // VICRawIntr
      case 0x00C: return vic_select_;
      case 0x010: return vic_enable_;
      case 0x018: return vic_raw_software_;
      case 0x020: return vic_protection_;
      case 0x030: {  // VICVectAddr: the highest-priority vectored IRQ waiting
        const std::uint32_t irqs = raw & vic_enable_ & ~vic_select_;
        for (unsigned slot = 0; slot < 16; ++slot) {
          if ((vic_control_[slot] & 0x20) && (irqs >> (vic_control_[slot] & 0x1F) & 1)) return vic_vector_[slot];
        }
        return vic_default_vector_;
      }
      case 0x034: return vic_default_vector_;
      default:
        if (offset >= 0x100 && offset < 0x140) return vic_vector_[(offset - 0x100) / 4];
        if (offset >= 0x200 && offset < 0x240) return vic_control_[(offset - 0x200) / 4];
        return 0;
    }
  }
  if (inside(address, kScbBase, 0x200)) {
    switch (address - kScbBase) {
      case 0x000: return mamcr_;
      case 0x004: return mamtim_;
      case 0x040: return memmap_;
      case 0x080: return pllcon_;
      case 0x084: return pllcfg_;
      case 0x088:  // PLLSTAT: the active setting; lock is immediate
        return (pll_active_cfg_ & 0x7F) | (pll_active_con_ & 3) << 8 | (pll_active_con_ & 1) << 10;
      case 0x0A0: return pll1con_;
      case 0x0A4: return pll1cfg_;
      case 0x0A8: return (pll1cfg_ & 0x7F) | (pll1con_ & 3) << 8 | (pll1con_ & 1) << 10;
      case 0x0C0: return pcon_;
      case 0x0C4: return pconp_;
      case 0x100: return vpbdiv_;
      case 0x140: return extint_;
      case 0x1A0: return scs_;
      default: return 0;
    }
  }
  for (const auto& [where, value] : plain_registers_)
    if (where == address) return value;
  return 0;
}

void Lpc2148Chip::peripheral_write(std::uint32_t address, std::uint32_t value) {
  if (inside(address, kTimer0Base, kPeripheralWindow)) {
    timer0_.write(address - kTimer0Base, value, 4);
  } else if (inside(address, kUart0Base, kPeripheralWindow)) {
    uart0_.write(address - kUart0Base, value, 4);
  } else if (inside(address, kVicBase, 0x1000)) {
    const std::uint32_t offset = address - kVicBase;
    switch (offset) {
      case 0x00C: vic_select_ = value; break;
      case 0x010: vic_enable_ |= value; break;   // VICIntEnable: 1 enables
      case 0x014: vic_enable_ &= ~value; break;  // VICIntEnClr: 1 disables
      case 0x018: vic_raw_software_ |= value; break;
      case 0x01C: vic_raw_software_ &= ~value; break;
      case 0x020: vic_protection_ = value & 1; break;
      case 0x030: break;  // the end of an interrupt's service
      case 0x034: vic_default_vector_ = value; break;
      default:
        if (offset >= 0x100 && offset < 0x140) vic_vector_[(offset - 0x100) / 4] = value;
        if (offset >= 0x200 && offset < 0x240) vic_control_[(offset - 0x200) / 4] = value & 0x3F;
        break;
    }
  } else if (inside(address, kScbBase, 0x200)) {
    switch (address - kScbBase) {
      case 0x000: mamcr_ = value & 3; break;
      case 0x004: mamtim_ = value & 7; break;
      case 0x040:
        memmap_ = value & 3;
        log_event("MEMMAP <- %u", memmap_);
        break;
      case 0x080: pllcon_ = value & 3; break;
      case 0x084: pllcfg_ = value & 0x7F; break;
      case 0x08C:  // PLLFEED: 0xAA then 0x55 makes PLLCON and PLLCFG take effect
        if (pll_feed_ == 0xAA && (value & 0xFF) == 0x55) {
          pll_active_con_ = pllcon_;
          pll_active_cfg_ = pllcfg_;
        }
        pll_feed_ = value & 0xFF;
        break;
      case 0x0A0: pll1con_ = value & 3; break;
      case 0x0A4: pll1cfg_ = value & 0x7F; break;
      case 0x0C0: pcon_ = value & 0x1F; break;
      case 0x0C4: pconp_ = value; break;
      case 0x100:
        vpbdiv_ = value & 3;
        // PCLK is CCLK/4 after reset, CCLK with 1, CCLK/2 with 2; 3 keeps the divider.
        if (vpbdiv_ != 3) timer0_.set_pclk_divider(vpbdiv_ == 0 ? 4 : vpbdiv_);
        break;
      case 0x140: extint_ &= ~value; break;
      case 0x1A0: scs_ = value & 3; break;
      default: break;
    }
  } else {
    auto found = std::find_if(plain_registers_.begin(), plain_registers_.end(),
                              [address](const auto& entry) { return entry.first == address; });
    if (found != plain_registers_.end())
      found->second = value;
    else
      plain_registers_.emplace_back(address, value);
  }
  update_interrupts();
}

void Lpc2148Chip::update_interrupts() {
  const std::uint32_t raw = vic_raw_software_ | (timer0_.interrupt() ? 1u << kTimer0Source : 0u);
  lines_.irq = (raw & vic_enable_ & ~vic_select_) != 0;
  lines_.fiq = (raw & vic_enable_ & vic_select_) != 0;
}

void Lpc2148Chip::tick(std::uint64_t cycles) {
  timer0_.tick(cycles);
  update_interrupts();
}

std::uint64_t Lpc2148Chip::cycles_to_event() const { return timer0_.cycles_to_event(); }

// ---- boot ROM ---------------------------------------------------------------------------

void Lpc2148Chip::on_trap(ArmCore& core, std::uint32_t address) {
  if (address == kBootCheckEntry) {
    boot_check(core);
  } else if (address == kIapAddress) {
    iap(core);
  } else {
    log_event("boot block code at 0x%08X is not modelled: the boot loader waits", address);
    core.branch_exchange(kBootLoaderWait);
  }
}

// After reset the boot loader runs the user program only when the eight vectors of the
// flash sum to zero (the word at 0x14 holds the two's complement of the other seven);
// it then maps the user flash at 0 and jumps there. Otherwise it stays, waiting for ISP.
void Lpc2148Chip::boot_check(ArmCore& core) {
  std::uint32_t sum = 0;
  for (std::uint32_t offset = 0; offset < 0x20; offset += 4) sum += le32(&flash_[offset]);
  if (sum == 0) {
    memmap_ = 1;
    log_event("boot loader: valid user code, running it from flash");
    core.branch_exchange(0);
  } else {
    log_event("boot loader: no valid user code (vector sum 0x%08X), staying in the boot loader", sum);
    core.branch_exchange(kBootLoaderWait);
  }
}

// IAP: R0 points to the command table (command code and up to four parameters), R1 to the
// result table (status code and up to four results); the ROM code returns with BX LR.
void Lpc2148Chip::iap(ArmCore& core) {
  RegisterFile& regs = core.registers();
  std::array<std::uint32_t, 5> command{};
  for (std::uint32_t i = 0; i < 5; ++i) command[i] = read_word(regs.r[0] + 4 * i);
  std::array<std::uint32_t, 4> results{};
  const std::uint32_t status = iap_command(command, results);
  log_event("IAP command %u (0x%08X 0x%08X 0x%08X 0x%08X): status %u", command[0], command[1], command[2], command[3],
            command[4], status);
  write(regs.r[1], status, 4);
  for (std::uint32_t i = 0; i < 4; ++i) write(regs.r[1] + 4 + 4 * i, results[i], 4);
  core.branch_exchange(regs.r[14]);
}

bool Lpc2148Chip::sector_range_valid(std::uint32_t first, std::uint32_t last) const {
  return first <= last && last < kSectors;
}

int Lpc2148Chip::sector_of(std::uint32_t flash_offset) const {
  for (unsigned sector = 0; sector < kSectors; ++sector)
    if (flash_offset - sector_offset(sector) < sector_size(sector)) return static_cast<int>(sector);
  return -1;
}

std::uint32_t Lpc2148Chip::iap_command(const std::array<std::uint32_t, 5>& command,
                                       std::array<std::uint32_t, 4>& result) {
  auto in_ram = [](std::uint32_t address, std::uint32_t count) {
    return (inside(address, kRamBase, kRamSize) && count <= kRamBase + kRamSize - address) ||
           (inside(address, kUsbRamBase, kUsbRamSize) && count <= kUsbRamBase + kUsbRamSize - address);
  };
  auto in_flash = [](std::uint32_t address, std::uint32_t count) {
    return address < kUserFlashSize && count <= kUserFlashSize - address;
  };
  switch (command[0]) {
    case 50: {  // Prepare sector(s) for write operation
      if (!sector_range_valid(command[1], command[2])) return kInvalidSector;
      for (std::uint32_t sector = command[1]; sector <= command[2]; ++sector) prepared_[sector] = true;
      return kCmdSuccess;
    }
    case 51: {  // Copy RAM to flash: destination, source, byte count, CCLK in kHz
      const std::uint32_t destination = command[1], source = command[2], count = command[3];
      if (source % 4 != 0) return kSrcAddrError;
      if (destination % 256 != 0) return kDstAddrError;
      if (!in_ram(source, count)) return kSrcAddrNotMapped;
      if (!in_flash(destination, count)) return kDstAddrNotMapped;
      if (count != 256 && count != 512 && count != 1024 && count != 4096) return kCountError;
      const int first = sector_of(destination), last = sector_of(destination + count - 1);
      for (int sector = first; sector <= last; ++sector)
        if (!prepared_[static_cast<unsigned>(sector)]) return kSectorNotPrepared;
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t from = source + i;
        const std::uint8_t byte =
            inside(from, kRamBase, kRamSize) ? ram_[from - kRamBase] : usb_ram_[from - kUsbRamBase];
        flash_[destination + i] &= byte;  // programming only clears bits
      }
      for (int sector = first; sector <= last; ++sector) prepared_[static_cast<unsigned>(sector)] = false;
      return kCmdSuccess;
    }
    case 52: {  // Erase sector(s): start, end, CCLK in kHz
      if (!sector_range_valid(command[1], command[2])) return kInvalidSector;
      for (std::uint32_t sector = command[1]; sector <= command[2]; ++sector)
        if (!prepared_[sector]) return kSectorNotPrepared;
      for (std::uint32_t sector = command[1]; sector <= command[2]; ++sector) {
        std::fill_n(flash_.begin() + sector_offset(sector), sector_size(sector), 0xFF);
        prepared_[sector] = false;
      }
      return kCmdSuccess;
    }
    case 53: {  // Blank check sector(s)
      if (!sector_range_valid(command[1], command[2])) return kInvalidSector;
      const std::uint32_t begin = sector_offset(command[1]);
      const std::uint32_t end = sector_offset(command[2]) + sector_size(command[2]);
      for (std::uint32_t offset = begin; offset < end; offset += 4) {
        const std::uint32_t word = le32(&flash_[offset]);
        if (word == 0xFFFFFFFF) continue;
        result[0] = offset;
        result[1] = word;
        return kSectorNotBlank;
      }
      return kCmdSuccess;
    }
    case 54: result[0] = kPartId; return kCmdSuccess;
    case 55: result[0] = kBootCodeVersion; return kCmdSuccess;
    case 56: {  // Compare: destination, source, byte count, all word multiples
      const std::uint32_t destination = command[1], source = command[2], count = command[3];
      if (destination % 4 != 0) return kDstAddrError;
      if (source % 4 != 0) return kSrcAddrError;
      if (!in_ram(source, count) && !in_flash(source, count)) return kSrcAddrNotMapped;
      if (!in_ram(destination, count) && !in_flash(destination, count)) return kDstAddrNotMapped;
      if (count % 4 != 0) return kCountError;
      for (std::uint32_t i = 0; i < count; i += 4) {
        if (le32(memory_at(destination + i)) == le32(memory_at(source + i))) continue;
        result[0] = i;
        return kCompareError;
      }
      return kCmdSuccess;
    }
    default: return kInvalidCommand;
  }
}

}  // namespace qsim
