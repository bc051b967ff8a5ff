#include "gdb/target.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quillox {

namespace {

// EmbeddedICE watchpoint unit n's registers start at 0x08 + 8n: address value
// and mask, data value and mask, control value and mask.
constexpr int kUnitCount = 2;
int unit_register(int unit, int offset) { return ICE_WP0_ADDRESS_VALUE + 8 * unit + offset; }

// Control bits (a mask bit set means "not compared").
constexpr std::uint32_t kControlWrite = 0x01;    // nRW: 1 for a write
constexpr std::uint32_t kControlData = 0x08;     // nOPC: 1 for a data access, 0 for a fetch
constexpr std::uint32_t kControlRange = 0x80;    // RANGE: unit 1's match, seen by unit 0
constexpr std::uint32_t kControlEnable = 0x100;  // ENABLE (value only)
constexpr std::uint32_t kControlMaskAll = 0xFF;

constexpr std::uint32_t kThumbBlPrefixMask = 0xF800;
constexpr std::uint32_t kThumbBlPrefix = 0xF000;

std::uint32_t word_from(const std::string& bytes, std::size_t at) {
  std::uint32_t word = 0;
  for (std::size_t k = 0; k < 4; ++k)
    word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
  return word;
}

}  // namespace

std::string memory_map_xml(const Board& board) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n<memory-map>\n";
  char line[160];
  const auto plain = [&](const char* type, std::uint64_t start, std::uint64_t end) {
    if (end <= start) return;
    std::snprintf(line, sizeof line, "<memory type=\"%s\" start=\"0x%08llx\" length=\"0x%llx\"/>\n", type,
                  static_cast<unsigned long long>(start), static_cast<unsigned long long>(end - start));
    xml += line;
  };
  for (const MemoryRegion& region : board.regions) {
    if (region.kind != RegionKind::Flash) {
      plain(region.kind == RegionKind::Rom ? "rom" : "ram", region.start, region.end());
      continue;
    }
    // The banks inside the region, by address; one flash element per run of
    // sectors of one size, rom for what no bank covers.
    std::vector<const FlashBank*> banks;
    for (const FlashBank& bank : board.banks) {
      if (region.holds(bank.base, bank.size)) banks.push_back(&bank);
    }
    std::sort(banks.begin(), banks.end(), [](const FlashBank* a, const FlashBank* b) { return a->base < b->base; });
    std::uint64_t at = region.start;
    for (const FlashBank* bank : banks) {
      plain("rom", at, bank->base);
      at = bank->base;
      for (const SectorRun& run : bank->sectors) {
        std::snprintf(line, sizeof line,
                      "<memory type=\"flash\" start=\"0x%08llx\" length=\"0x%llx\"><property "
                      "name=\"blocksize\">0x%x</property></memory>\n",
                      static_cast<unsigned long long>(at), static_cast<unsigned long long>(run.size) * run.count,
                      run.size);
        xml += line;
        at += std::uint64_t{run.size} * run.count;
      }
    }
    plain("rom", at, region.end());
  }
  xml += "</memory-map>\n";
  return xml;
}

std::string target_description_xml() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target>\n"
      "<architecture>arm</architecture>\n<feature name=\"org.gnu.gdb.arm.core\">\n";
  // The general registers as unsigned words and the link register as a code
  // address, as OpenOCD describes them, so that values print the same way
  // through either server.
  char line[128];
  for (int n = 0; n <= 12; ++n) {
    std::snprintf(line, sizeof line, "<reg name=\"r%d\" bitsize=\"32\" type=\"uint32\"/>\n", n);
    xml += line;
  }
  xml +=
      "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
      "<reg name=\"lr\" bitsize=\"32\" type=\"code_ptr\"/>\n"
      "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
      "<reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>\n"
      "</feature>\n</target>\n";
  return xml;
}

int GdbTarget::ensure_stopped() {
  if (core_.is_stopped()) return 0;
  disarm();
  stepping_ = false;
  return core_.halt();
}

int GdbTarget::read_words(std::uint32_t address, std::size_t count, std::vector<std::uint32_t>& words) {
  if (board_.find_region(address, count * 4) == nullptr) return -1;
  words.assign(count, 0);
  return core_.read_words(address, words);
}

int GdbTarget::write_words(std::uint32_t address, const std::vector<std::uint32_t>& words) {
  return core_.write_words(address, words);
}

int GdbTarget::read_memory(std::uint32_t address, std::uint32_t length, std::string& bytes) {
  bytes.clear();
  if (length == 0) return 0;
  if (board_.find_region(address, length) == nullptr) return -1;
  if (ensure_stopped() != 0) return -1;
  const std::uint32_t first = address & ~3u;
  const std::uint64_t end = std::uint64_t{address} + length;
  const std::size_t count = static_cast<std::size_t>((end - first + 3) / 4);
  std::vector<std::uint32_t> words;
  if (read_words(first, count, words) != 0) return -1;
  std::string all;
  all.reserve(count * 4);
  for (std::uint32_t word : words) {
    for (int k = 0; k < 4; ++k) all.push_back(static_cast<char>((word >> (8 * k)) & 0xFF));
  }
  bytes = all.substr(address - first, length);
  return 0;
}

int GdbTarget::write_memory(std::uint32_t address, const std::string& bytes) {
  if (bytes.empty()) return 0;
  const auto length = static_cast<std::uint32_t>(bytes.size());
  const MemoryRegion* region = board_.find_region(address, length);
  if (region == nullptr || (region->kind != RegionKind::Ram && region->kind != RegionKind::Io)) return -1;
  if (ensure_stopped() != 0) return -1;
  const std::uint32_t first = address & ~3u;
  const std::uint32_t end = address + length;
  const std::uint32_t last = (end + 3) & ~3u;
  // Partial words at either end are read first and merged.
  std::string all(last - first, '\0');
  if (first != address || last != end) {
    std::string edge;
    if (read_memory(first, 4, edge) != 0) return -1;
    std::copy(edge.begin(), edge.end(), all.begin());
    if (read_memory(last - 4, 4, edge) != 0) return -1;
    std::copy(edge.begin(), edge.end(), all.end() - 4);
  }
  std::copy(bytes.begin(), bytes.end(), all.begin() + (address - first));
  std::vector<std::uint32_t> words;
  words.reserve(all.size() / 4);
  for (std::size_t at = 0; at < all.size(); at += 4) words.push_back(word_from(all, at));
  return write_words(first, words);
}

int GdbTarget::units_needed(const std::vector<DebugPoint>& points) const {
  int units = 0;
  bool software = false;
  for (const DebugPoint& point : points) {
    if (point.kind == PointKind::Software) {
      software = true;
    } else {
      ++units;
    }
  }
  return units + (software ? 1 : 0);
}

int GdbTarget::add_point(PointKind kind, std::uint32_t address, std::uint32_t length) {
  for (const DebugPoint& point : points_) {
    if (point.kind == kind && point.address == address && point.length == length) return 0;
  }
  DebugPoint point{kind, address, length};
  std::vector<DebugPoint> wanted = points_;
  wanted.push_back(point);
  if (units_needed(wanted) > kUnitCount) return -1;
  if (kind == PointKind::Software) {
    if (length != 2 && length != 4) return -1;
    const MemoryRegion* region = board_.find_region(address, length);
    if (region == nullptr || region->kind != RegionKind::Ram) return -1;
    std::string original;
    if (read_memory(address, length, original) != 0) return -1;
    point.saved = length == 2 ? static_cast<std::uint32_t>(static_cast<unsigned char>(original[0]) |
                                                           (static_cast<unsigned char>(original[1]) << 8))
                              : word_from(original, 0);
    std::string pattern;
    for (std::uint32_t k = 0; k < length; ++k)
      pattern.push_back(static_cast<char>((SOFTWARE_BREAKPOINT_WORD >> (8 * k)) & 0xFF));
    if (write_memory(address, pattern) != 0) return -1;
  }
  points_.push_back(point);
  return 0;
}

int GdbTarget::remove_point(PointKind kind, std::uint32_t address, std::uint32_t length) {
  for (auto it = points_.begin(); it != points_.end(); ++it) {
    if (it->kind != kind || it->address != address || it->length != length) continue;
    int result = 0;
    if (kind == PointKind::Software) {
      std::string original;
      for (std::uint32_t k = 0; k < length; ++k) original.push_back(static_cast<char>((it->saved >> (8 * k)) & 0xFF));
      result = write_memory(address, original);
    }
    points_.erase(it);
    return result;
  }
  return 0;
}

void GdbTarget::clear_points() {
  while (!points_.empty()) {
    const DebugPoint point = points_.back();
    remove_point(point.kind, point.address, point.length);
  }
  disarm();
}

std::vector<GdbTarget::UnitSetting> GdbTarget::unit_settings() const {
  std::vector<UnitSetting> settings;
  bool software = false;
  for (const DebugPoint& point : points_) {
    UnitSetting unit;
    switch (point.kind) {
      case PointKind::Software: software = true; continue;
      case PointKind::Hardware:
        // An instruction fetch at the address; its Thumb bit is not compared.
        unit.address_value = point.address & ~1u;
        unit.address_mask = 1;
        unit.control_value = kControlEnable;
        unit.control_mask = kControlMaskAll & ~kControlData;
        break;
      case PointKind::WriteWatch:
      case PointKind::ReadWatch:
      case PointKind::AccessWatch: {
        // The smallest aligned power-of-two block holding the range.
        std::uint32_t span = 1;
        while (span < 0x80000000u && ((point.address & ~(span - 1)) + std::uint64_t{span} <
                                      std::uint64_t{point.address} + std::max<std::uint32_t>(point.length, 1))) {
          span <<= 1;
        }
        unit.address_value = point.address & ~(span - 1);
        unit.address_mask = span - 1;
        unit.control_value = kControlEnable | kControlData | (point.kind == PointKind::WriteWatch ? kControlWrite : 0u);
        unit.control_mask = kControlMaskAll & ~kControlData;
        if (point.kind != PointKind::AccessWatch) unit.control_mask &= ~kControlWrite;
        break;
      }
    }
    settings.push_back(unit);
  }
  if (software) {
    // Any fetch of the breakpoint value, at any address.
    UnitSetting unit;
    unit.data_value = SOFTWARE_BREAKPOINT_WORD;
    unit.data_mask = 0;
    unit.control_value = kControlEnable;
    unit.control_mask = kControlMaskAll & ~kControlData;
    settings.push_back(unit);
  }
  return settings;
}

void GdbTarget::program_unit(int unit, const UnitSetting& setting) {
  core_.ice_access(unit_register(unit, 4) | ICE_WRITE, 0);  // off while it changes
  core_.ice_access(unit_register(unit, 0) | ICE_WRITE, setting.address_value);
  core_.ice_access(unit_register(unit, 1) | ICE_WRITE, setting.address_mask);
  core_.ice_access(unit_register(unit, 2) | ICE_WRITE, setting.data_value);
  core_.ice_access(unit_register(unit, 3) | ICE_WRITE, setting.data_mask);
  core_.ice_access(unit_register(unit, 5) | ICE_WRITE, setting.control_mask);
  core_.ice_access(unit_register(unit, 4) | ICE_WRITE, setting.control_value);
}

void GdbTarget::disarm() {
  for (int unit = 0; unit < kUnitCount; ++unit) core_.ice_access(unit_register(unit, 4) | ICE_WRITE, 0);
}

void GdbTarget::resume() {
  const std::vector<UnitSetting> settings = unit_settings();
  for (int unit = 0; unit < kUnitCount; ++unit) {
    program_unit(unit, static_cast<std::size_t>(unit) < settings.size() ? settings[static_cast<std::size_t>(unit)]
                                                                        : UnitSetting{});
  }
  stepping_ = false;
  core_.restart();
}

void GdbTarget::step() {
  const std::uint32_t pc = core_.registers.regs[REG_PC];
  const bool thumb = (core_.registers.regs[REG_CPSR] & CPSR_THUMB) != 0;
  step_from_ = pc;
  step_thumb_bl_ = false;
  if (thumb) {
    std::string half;
    if (read_memory(pc & ~1u, 2, half) == 0) {
      const auto instruction =
          static_cast<std::uint32_t>(static_cast<unsigned char>(half[0]) | (static_cast<unsigned char>(half[1]) << 8));
      step_thumb_bl_ = (instruction & kThumbBlPrefixMask) == kThumbBlPrefix;
    }
  }
  // Unit 1 matches the fetch of this instruction and is not enabled: it only
  // drives unit 0's RANGE input. Unit 0 stops at any other fetch that executes.
  UnitSetting here;
  here.address_value = pc & ~1u;
  here.address_mask = 1;
  here.control_value = 0;
  here.control_mask = kControlMaskAll & ~kControlData;
  UnitSetting elsewhere;
  elsewhere.control_value = kControlEnable;
  elsewhere.control_mask = kControlMaskAll & ~(kControlData | kControlRange);
  program_unit(1, here);
  program_unit(0, elsewhere);
  stepping_ = true;
  core_.restart();
}

bool GdbTarget::poll_stopped() {
  const std::uint32_t status = core_.ice_access(ICE_DEBUG_STATUS, 0);
  if (!status_shows_stopped(status)) return false;
  core_.record_debug_status(status);
  disarm();
  core_.tap().reset();
  core_.read_registers();
  // A Thumb BL is a pair of instructions; one step goes through both.
  if (stepping_ && step_thumb_bl_ && core_.registers.regs[REG_PC] == step_from_ + 2) {
    step();
    return false;
  }
  return true;
}

int GdbTarget::interrupt() {
  disarm();
  stepping_ = false;
  return core_.halt();
}

}  // namespace quillox
