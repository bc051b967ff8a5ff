/*
 * Carries out memory, register, breakpoint, watchpoint, step and run requests on an ARM core
 * through its EmbeddedICE watchpoint units, and builds the XML that describes memory and registers
 * to GDB. Points are kept in points_; a software breakpoint also patches RAM at once, but units
 * are claimed only when the core is let run, by resume for the points or by step for itself.
 * poll_stopped is then called until it reports a stop: it gives the units back, reads the
 * registers and sets last_stop_. armed_ carries the watched bytes from resume to that poll,
 * step_watches_ carries them from step. Memory access halts a running core first, which also drops
 * the armed units.
 */
#include "gdb/target.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quillox {

namespace {

// The top five bits mark the first half of a Thumb BL: 0xF7FF & 0xF800 gives 0xF000 and matches,
// while a second half such as 0xF802 gives 0xF800 and does not.
constexpr std::uint32_t kThumbBlPrefixMask = 0xF800;
constexpr std::uint32_t kThumbBlPrefix = 0xF000;

// Little-endian: the bytes 78 56 34 12 give 0x12345678. The cast through unsigned char keeps bytes
// from 0x80 up from being sign-extended over the rest of the word. The caller must have four bytes
// from `at` on.
std::uint32_t word_from(const std::string& bytes, std::size_t at) {
  std::uint32_t word = 0;
  for (std::size_t k = 0; k < 4; ++k)
    word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
  return word;
}

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

Error core_not_stopping() { return command_error("the core does not stop"); }
Error core_not_answering() { return command_error("the core does not answer"); }

// Meant for the watch kinds only; a breakpoint kind would fall into the default and come out as
// Write, so lay_out calls this from its watch cases alone.
WatchDirection direction_of(PointKind kind) {
  switch (kind) {
    case PointKind::ReadWatch: return WatchDirection::Read;
    case PointKind::AccessWatch: return WatchDirection::Access;
    default: return WatchDirection::Write;
  }
}

bool is_watch(PointKind kind) {
  return kind == PointKind::WriteWatch || kind == PointKind::ReadWatch || kind == PointKind::AccessWatch;
}

// Breakpoints compare fetch addresses without the Thumb bit.
bool same_instruction(std::uint32_t a, std::uint32_t b) { return (a & ~1u) == (b & ~1u); }

}  // namespace

// A region that is not flash becomes one element. A flash region is walked with the cursor `at`,
// which moves from bank to bank so that the elements follow each other without overlap and the
// gaps are filled as rom.
std::string memory_map_xml(const Board& board) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n<memory-map>\n";
  char line[160];
  const auto plain = [&](const char* type, std::uint64_t start, std::uint64_t end) {
    // An empty range writes nothing, so the calls for the gaps before, between and after banks
    // need no test of their own.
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
      // Only a bank that lies wholly inside the region counts; the space of one that does not is
      // described as rom here.
      if (region.holds(bank.base, bank.size)) banks.push_back(&bank);
    }
    // The cursor only moves forward, so the banks must come in address order, whatever their order
    // in the board.
    std::sort(banks.begin(), banks.end(), [](const FlashBank* a, const FlashBank* b) { return a->base < b->base; });
    std::uint64_t at = region.start;
    for (const FlashBank* bank : banks) {
      plain("rom", at, bank->base);
      at = bank->base;
      for (const SectorRun& run : bank->sectors) {
        // Eight sectors of 0x2000 from 0x0 give length 0x10000 with blocksize 0x2000, and the next
        // run starts at 0x10000. GDB erases by blocksize, so sectors of different sizes cannot
        // share an element.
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

// Registers without a regnum are numbered by position, one after the one before: r0 to r12, then
// sp, lr and pc as 13 to 15. Their order must therefore stay as it is, and match the indexes into
// the register cache that read_register uses.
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
      "</feature>\n<feature name=\"org.quillox.arm.banked\">\n";
  // The numbers follow the order of banked_registers(), the same order banked_register_numbered
  // uses to turn a number back into a register; both must change together.
  std::uint32_t number = GDB_REG_FIRST_BANKED;
  for (const BankedRegister& reg : banked_registers()) {
    const char* type = reg.number == 13 ? "data_ptr" : reg.number == 14 ? "code_ptr" : "uint32";
    // The name is printed by its length, so it needs no terminating zero.
    std::snprintf(line, sizeof line, "<reg name=\"%.*s\" bitsize=\"32\" type=\"%s\" regnum=\"%u\" group=\"banked\"/>\n",
                  static_cast<int>(reg.name.size()), reg.name.data(), type, number++);
    xml += line;
  }
  xml += "</feature>\n</target>\n";
  return xml;
}

// Does nothing on a stopped core. On a running one the units held for points or a step are
// released first, so that they are free for the halt; the interrupted run is then no longer a
// step.
Status GdbTarget::ensure_stopped() {
  if (core_.is_stopped()) return Status::ok();
  disarm();
  stepping_ = false;
  if (core_.ice.units_available_to(UnitUser::Halt) == 0) {
    // Claimed for its error: with no unit left for a halt, the status of this claim tells the
    // caller why.
    Expected<int> refused = core_.ice.claim_unit(UnitUser::Halt);
    return refused.status();
  }
  if (!core_.halt()) return core_not_stopping();
  return Status::ok();
}

// Checks the range again because read_memory has rounded it out to whole words, which may reach
// past the region although the bytes asked for do not.
Status GdbTarget::read_words(std::uint32_t address, std::size_t count, std::vector<std::uint32_t>& words) {
  if (board_.find_region(address, static_cast<std::uint32_t>(count * 4)) == nullptr) {
    return command_error(hex32(address) + "+" + std::to_string(count * 4) + " is outside the memory map");
  }
  // Sized before the call, since the vector itself tells the core how many words to read.
  words.assign(count, 0);
  if (!core_.read_words(address, words)) return core_not_answering();
  return Status::ok();
}

// Reads the whole words around the range and cuts the bytes out. For 2 bytes at 0x1003, first is
// 0x1000, end is 0x1005 and count is 2, and the result is bytes 3 and 4 of the eight. A zero
// length or an address outside the map returns before the core is touched, so neither halts a
// running program.
Expected<std::string> GdbTarget::read_memory(std::uint32_t address, std::uint32_t length) {
  if (length == 0) return std::string();
  if (board_.find_region(address, length) == nullptr) {
    return command_error(hex32(address) + "+" + std::to_string(length) + " is outside the memory map");
  }
  if (Status stopped = ensure_stopped(); !stopped) return stopped.take_error();
  const std::uint32_t first = address & ~3u;
  // Kept in 64 bits so that a range ending at the top of the address space does not wrap to 0.
  const std::uint64_t end = std::uint64_t{address} + length;
  const std::size_t count = static_cast<std::size_t>((end - first + 3) / 4);
  std::vector<std::uint32_t> words;
  if (Status read = read_words(first, count, words); !read) return read.take_error();
  std::string all;
  all.reserve(count * 4);
  for (std::uint32_t word : words) {
    for (int k = 0; k < 4; ++k) all.push_back(static_cast<char>((word >> (8 * k)) & 0xFF));
  }
  return all.substr(address - first, length);
}

// Accepts RAM and io regions only, and writes whole words. Four bytes at 0x1002 become the two
// words from 0x1000 to 0x1008, with the new bytes at offset 2 and the two at either end taken from
// memory.
Status GdbTarget::write_memory(std::uint32_t address, const std::string& bytes) {
  if (bytes.empty()) return Status::ok();
  const auto length = static_cast<std::uint32_t>(bytes.size());
  const MemoryRegion* region = board_.find_region(address, length);
  if (region == nullptr || (region->kind != RegionKind::Ram && region->kind != RegionKind::Io)) {
    return command_error(hex32(address) + "+" + std::to_string(length) + " is not in RAM or an io region");
  }
  if (Status stopped = ensure_stopped(); !stopped) return stopped;
  const std::uint32_t first = address & ~3u;
  const std::uint32_t end = address + length;
  // For a range ending at the top of the address space this is 0, and last - first still gives the
  // right size because unsigned arithmetic wraps.
  const std::uint32_t last = (end + 3) & ~3u;
  // Partial words at either end are read first and merged.
  std::string all(last - first, '\0');
  // The words between the ends are overwritten in full and need no read. When the range lies
  // within one word, both reads fetch that same word.
  if (first != address || last != end) {
    Expected<std::string> edge = read_memory(first, 4);
    if (!edge) return edge.take_error();
    std::copy(edge->begin(), edge->end(), all.begin());
    edge = read_memory(last - 4, 4);
    if (!edge) return edge.take_error();
    std::copy(edge->begin(), edge->end(), all.end() - 4);
  }
  // Must come after the edge words are in place, or they would overwrite the new bytes.
  std::copy(bytes.begin(), bytes.end(), all.begin() + (address - first));
  std::vector<std::uint32_t> words;
  words.reserve(all.size() / 4);
  for (std::size_t at = 0; at < all.size(); at += 4) words.push_back(word_from(all, at));
  if (!core_.write_words(first, words)) return core_not_answering();
  return Status::ok();
}

namespace {

// The banked register GDB numbers so, or null.
const BankedRegister* banked_register_numbered(std::uint32_t number) {
  const auto banked = banked_registers();
  // The first test also keeps the subtraction in the second from wrapping for small numbers.
  if (number < GDB_REG_FIRST_BANKED || number - GDB_REG_FIRST_BANKED >= banked.size()) return nullptr;
  return &banked[number - GDB_REG_FIRST_BANKED];
}

}  // namespace

// Answers from the register cache where it can. A banked register belonging to the mode in the
// cached CPSR is the one the cache holds under its plain number, so it is taken from there; the
// others are read from the core. Unlike read_memory, this does not halt the core first.
Expected<std::uint32_t> GdbTarget::read_register(std::uint32_t number) {
  RegisterCache& cache = core_.registers;
  if (number <= GDB_REG_PC) return cache.regs[number];
  if (number == GDB_REG_CPSR) return cache.regs[REG_CPSR];
  const BankedRegister* reg = banked_register_numbered(number);
  if (reg == nullptr) return command_error("no register " + std::to_string(number));
  if (banked_register_is_current(*reg, cache.regs[REG_CPSR] & CPSR_MODE)) {
    return cache.regs[static_cast<std::size_t>(reg->number)];
  }
  return core_.read_banked(*reg);
}

// Follows the same choice as read_register, so that a value written is read back from the same
// place. Writes to cached registers change only the cache here.
Status GdbTarget::write_register(std::uint32_t number, std::uint32_t value) {
  RegisterCache& cache = core_.registers;
  if (number <= GDB_REG_PC) {
    cache.regs[number] = value;
    return Status::ok();
  }
  if (number == GDB_REG_CPSR) {
    cache.regs[REG_CPSR] = value;
    return Status::ok();
  }
  const BankedRegister* reg = banked_register_numbered(number);
  if (reg == nullptr) return command_error("no register " + std::to_string(number));
  if (banked_register_is_current(*reg, cache.regs[REG_CPSR] & CPSR_MODE)) {
    cache.regs[static_cast<std::size_t>(reg->number)] = value;
    return Status::ok();
  }
  return core_.write_banked(*reg, value);
}

// Works out which unit settings the points need without touching the units, so add_point can use
// it as a trial and resume as the plan to program. Fails when the points cannot fit in `available`
// units.
Expected<std::vector<GdbTarget::ArmedPoint>> GdbTarget::lay_out(const std::vector<DebugPoint>& points,
                                                                int available) const {
  std::vector<ArmedPoint> layout;
  bool software = false;
  for (const DebugPoint& point : points) {
    ArmedPoint armed{point, {}, {}, false};
    switch (point.kind) {
      case PointKind::Software: {
        // One unit serves all software breakpoints, since it matches the value fetched and not the
        // address; later ones get no entry in the layout.
        if (software) continue;
        software = true;
        // Any fetch of the breakpoint value, at any address.
        WatchUnitSetting unit;
        unit.data_value = SOFTWARE_BREAKPOINT_WORD;
        // A set mask bit means the bit is ignored, so zero compares all the data bits.
        unit.data_mask = 0;
        unit.control_value = WATCH_CONTROL_ENABLE;
        // Of the control bits only DATA is compared, and it is 0 in the value: opcode fetches
        // match, data accesses do not.
        unit.control_mask = WATCH_CONTROL_MASK_ALL & ~WATCH_CONTROL_DATA;
        armed.cover.settings.push_back(unit);
        break;
      }
      case PointKind::Hardware: {
        // An instruction fetch at the address; its Thumb bit is not compared.
        WatchUnitSetting unit;
        unit.address_value = point.address & ~1u;
        unit.address_mask = 1;
        unit.control_value = WATCH_CONTROL_ENABLE;
        unit.control_mask = WATCH_CONTROL_MASK_ALL & ~WATCH_CONTROL_DATA;
        armed.cover.settings.push_back(unit);
        break;
      }
      case PointKind::WriteWatch:
      case PointKind::ReadWatch:
      case PointKind::AccessWatch:
        if (!exact_watch_cover(direction_of(point.kind), point.address, point.length, armed.cover)) {
          // Only a write can be checked afterwards by comparing memory. A read of a neighbouring
          // byte in a wider block would look like a real hit, so these kinds are refused rather
          // than widened.
          if (point.kind != PointKind::WriteWatch) {
            return command_error("the watchpoint units cannot watch exactly the " + std::to_string(point.length) +
                                 " bytes at " + hex32(point.address) + " for reads");
          }
          armed.cover = widened_watch_cover(direction_of(point.kind), point.address, point.length);
        }
        break;
    }
    layout.push_back(std::move(armed));
  }
  auto units_used = [&layout]() {
    int used = 0;
    for (const ArmedPoint& armed : layout) used += static_cast<int>(armed.cover.settings.size());
    return used;
  };
  // Write watchpoints that need two units for an exact cover make do with one
  // on a wider block when the units are short.
  for (ArmedPoint& armed : layout) {
    // Counted anew each time round, so widening stops as soon as the points fit. With 2 units free
    // and two write watchpoints needing 2 each, the count goes from 4 to 3 to 2 and both are
    // widened.
    if (units_used() <= available) break;
    if (armed.point.kind == PointKind::WriteWatch && armed.cover.settings.size() > 1) {
      armed.cover = widened_watch_cover(WatchDirection::Write, armed.point.address, armed.point.length);
    }
  }
  const int used = units_used();
  const bool tied = std::any_of(layout.begin(), layout.end(), [](const ArmedPoint& a) { return a.cover.tied; });
  if (used > available || (tied && used > WATCH_UNIT_COUNT)) {
    return command_error("the breakpoints and watchpoints need " + std::to_string(used) + " watchpoint units, and " +
                         std::to_string(available) + " are free");
  }
  return layout;
}

// Adding a point that is already there succeeds and changes nothing. The point is recorded last,
// after the checks and the patch, so a refused point leaves points_ as it was.
Status GdbTarget::add_point(PointKind kind, std::uint32_t address, std::uint32_t length) {
  for (const DebugPoint& point : points_) {
    if (point.kind == kind && point.address == address && point.length == length) return Status::ok();
  }
  DebugPoint point{kind, address, length};
  std::vector<DebugPoint> wanted = points_;
  wanted.push_back(point);
  // The whole set is tried, new point included, so that a lack of units shows when the point is
  // set and not at the next resume.
  if (auto layout = lay_out(wanted, core_.ice.units_available_to(UnitUser::GdbPoints)); !layout) {
    return layout.take_error();
  }
  if (kind == PointKind::Software) {
    if (length != 2 && length != 4) return command_error("a software breakpoint is 2 or 4 bytes long");
    const MemoryRegion* region = board_.find_region(address, length);
    if (region == nullptr || region->kind != RegionKind::Ram) {
      return command_error("a software breakpoint needs RAM; " + hex32(address) + " is not");
    }
    Expected<std::string> original = read_memory(address, length);
    if (!original) return original.take_error();
    // Kept little-endian in the low bits: the bytes 70 47 are saved as 0x4770, and remove_point
    // unpacks them in the same order.
    point.saved = length == 2 ? static_cast<std::uint32_t>(static_cast<unsigned char>((*original)[0]) |
                                                           (static_cast<unsigned char>((*original)[1]) << 8))
                              : word_from(*original, 0);
    std::string pattern;
    for (std::uint32_t k = 0; k < length; ++k)
      pattern.push_back(static_cast<char>((SOFTWARE_BREAKPOINT_WORD >> (8 * k)) & 0xFF));
    if (Status written = write_memory(address, pattern); !written) return written;
  }
  points_.push_back(point);
  return Status::ok();
}

// Removing a point that is not there succeeds. The entry is erased even when memory could not be
// restored; clear_points relies on this to reach an empty list.
Status GdbTarget::remove_point(PointKind kind, std::uint32_t address, std::uint32_t length) {
  for (auto it = points_.begin(); it != points_.end(); ++it) {
    if (it->kind != kind || it->address != address || it->length != length) continue;
    Status result;
    if (kind == PointKind::Software) {
      std::string original;
      for (std::uint32_t k = 0; k < length; ++k) original.push_back(static_cast<char>((it->saved >> (8 * k)) & 0xFF));
      result = write_memory(address, original);
    }
    points_.erase(it);
    return result;
  }
  return Status::ok();
}

// Goes on after a failure and returns the first error. Taking the newest first matters when
// breakpoints overlap: the later one saved the earlier one's pattern, so undoing it first lets the
// earlier one put back the program's own bytes.
Status GdbTarget::clear_points() {
  Status result;
  while (!points_.empty()) {
    const DebugPoint point = points_.back();
    Status removed = remove_point(point.kind, point.address, point.length);
    if (!removed && result) result = std::move(removed);
  }
  disarm();
  return result;
}

// Forgets what was armed but not the points, which the next resume lays out again.
void GdbTarget::disarm() {
  core_.ice.release(UnitUser::GdbPoints);
  core_.ice.release(UnitUser::Step);
  armed_.clear();
}

// The order matters: the watched bytes are read while the core is stopped, then the units are
// programmed, and armed_ is set before the restart so that poll_stopped can explain the stop.
Status GdbTarget::resume() {
  Expected<std::vector<ArmedPoint>> layout = lay_out(points_, core_.ice.units_available_to(UnitUser::GdbPoints));
  if (!layout) return layout.take_error();
  // A write watchpoint's bytes before the run, to tell a hit that changed
  // them from one that did not (or that was a neighbour's, on a wider block).
  for (ArmedPoint& armed : *layout) {
    if (armed.point.kind != PointKind::WriteWatch) continue;
    // A watch of length 0 is compared as one byte.
    Expected<std::string> bytes = read_memory(armed.point.address, std::max<std::uint32_t>(armed.point.length, 1));
    // If the read fails, blame_stop has nothing to compare with and takes a stop as a real hit.
    armed.have_old_bytes = bytes.is_ok();
    if (bytes) armed.old_bytes = std::move(*bytes);
  }
  EmbeddedIce& ice = core_.ice;
  for (const ArmedPoint& armed : *layout) {
    if (armed.cover.tied) {
      // The two settings of a tied cover depend on each other and belong in units 0 and 1 in that
      // order, so both units are claimed together instead of taking whichever is free.
      if (Status both = ice.claim_both(UnitUser::GdbPoints); !both) return both;
      ice.program_unit(UnitUser::GdbPoints, 0, armed.cover.settings[0]);
      ice.program_unit(UnitUser::GdbPoints, 1, armed.cover.settings[1]);
      continue;
    }
    for (const WatchUnitSetting& setting : armed.cover.settings) {
      Expected<int> unit = ice.claim_unit(UnitUser::GdbPoints);
      if (!unit) {
        disarm();
        return unit.take_error();
      }
      ice.program_unit(UnitUser::GdbPoints, *unit, setting);
    }
  }
  armed_ = std::move(*layout);
  stepping_ = false;
  return core_.restart();
}

// Runs the core until it fetches an instruction at another address. This takes both units, so no
// point is armed meanwhile; write watchpoints are checked by comparing memory before and after.
Status GdbTarget::step() {
  const std::uint32_t pc = core_.registers.regs[REG_PC];
  const bool thumb = (core_.registers.regs[REG_CPSR] & CPSR_THUMB) != 0;
  step_from_ = pc;
  step_thumb_bl_ = false;
  if (thumb) {
    // If the read fails the flag stays false and the step is treated as one over an ordinary
    // instruction.
    if (Expected<std::string> half = read_memory(pc & ~1u, 2)) {
      const auto instruction = static_cast<std::uint32_t>(static_cast<unsigned char>((*half)[0]) |
                                                          (static_cast<unsigned char>((*half)[1]) << 8));
      step_thumb_bl_ = (instruction & kThumbBlPrefixMask) == kThumbBlPrefix;
    }
  }
  snapshot_write_watches();
  EmbeddedIce& ice = core_.ice;
  if (Status both = ice.claim_both(UnitUser::Step); !both) return both;
  // Unit 1 matches the fetch of this instruction and is not enabled: it only
  // drives unit 0's RANGE input. Unit 0 stops at any other fetch that executes.
  WatchUnitSetting here;
  here.address_value = pc & ~1u;
  here.address_mask = 1;
  here.control_value = 0;
  here.control_mask = WATCH_CONTROL_MASK_ALL & ~WATCH_CONTROL_DATA;
  WatchUnitSetting elsewhere;
  elsewhere.control_value = WATCH_CONTROL_ENABLE;
  // RANGE is compared as well, with 0 in the value, so unit 0 matches only while unit 1 does not,
  // that is, away from the current instruction.
  elsewhere.control_mask = WATCH_CONTROL_MASK_ALL & ~(WATCH_CONTROL_DATA | WATCH_CONTROL_RANGE);
  ice.program_unit(UnitUser::Step, 1, here);
  ice.program_unit(UnitUser::Step, 0, elsewhere);
  stepping_ = true;
  return core_.restart();
}

// Kept apart from armed_, which describes units armed by resume. A watch whose bytes cannot be
// read is left out, and the step will not report it.
void GdbTarget::snapshot_write_watches() {
  step_watches_.clear();
  for (const DebugPoint& point : points_) {
    if (point.kind != PointKind::WriteWatch) continue;
    Expected<std::string> bytes = read_memory(point.address, std::max<std::uint32_t>(point.length, 1));
    if (!bytes) continue;
    ArmedPoint watched;
    watched.point = point;
    watched.old_bytes = std::move(*bytes);
    watched.have_old_bytes = true;
    step_watches_.push_back(std::move(watched));
  }
}

// Names the first write watch whose bytes changed. An empty result is a plain end of the step;
// read and access watches are not considered.
StopInfo GdbTarget::blame_step() {
  std::vector<ArmedPoint> watches = std::move(step_watches_);
  step_watches_.clear();
  for (const ArmedPoint& watched : watches) {
    Expected<std::string> now =
        read_memory(watched.point.address, static_cast<std::uint32_t>(watched.old_bytes.size()));
    if (now && *now != watched.old_bytes) return {StopReason::WriteWatch, watched.point.address};
  }
  return {};
}

// Finds the reason by elimination: a breakpoint at the PC first, then a write watch whose bytes
// changed, then a read or access watch. run_on is set only when unchanged write watches are all
// that is left.
StopInfo GdbTarget::blame_stop(bool& run_on) {
  run_on = false;
  const std::uint32_t pc = core_.registers.regs[REG_PC];
  for (const DebugPoint& point : points_) {
    if (point.kind == PointKind::Software && same_instruction(point.address, pc)) {
      return {StopReason::SoftwareBreakpoint, 0};
    }
    if (point.kind == PointKind::Hardware && same_instruction(point.address, pc)) {
      return {StopReason::HardwareBreakpoint, 0};
    }
  }
  const ArmedPoint* read_or_access = nullptr;
  bool unchanged_write = false;
  for (ArmedPoint& armed : armed_) {
    if (!is_watch(armed.point.kind)) continue;
    if (armed.point.kind != PointKind::WriteWatch) {
      // Nothing here tells which unit matched, so the first such watch is remembered and named
      // only if no write watch is blamed.
      if (read_or_access == nullptr) read_or_access = &armed;
      continue;
    }
    if (armed.have_old_bytes) {
      Expected<std::string> now = read_memory(armed.point.address, std::max<std::uint32_t>(armed.point.length, 1));
      // Writing 5 over 5 ends up here, as does a write beside the watched bytes in a widened
      // block.
      if (now && *now == armed.old_bytes) {
        unchanged_write = true;
        continue;
      }
    }
    return {StopReason::WriteWatch, armed.point.address};
  }
  if (read_or_access != nullptr) {
    return {read_or_access->point.kind == PointKind::ReadWatch ? StopReason::ReadWatch : StopReason::AccessWatch,
            read_or_access->point.address};
  }
  // Only write watchpoints were armed, and none of their bytes changed: a
  // write of the same value, or to a neighbour in a wider block.
  run_on = unchanged_write;
  return {};
}

// True means stopped with last_stop_ set. False means the core is running, which includes a stop
// that was dealt with here by stepping or resuming again.
Expected<bool> GdbTarget::poll_stopped() {
  const std::uint32_t status = core_.ice_access(ICE_DEBUG_STATUS, 0);
  // Checked before the status is used, because a word read over a failed link says nothing about
  // the core.
  if (core_.tap().link_failed()) return adapter_error("the link to the adapter is lost");
  if (!status_shows_stopped(status)) return false;
  core_.record_debug_status(status);
  // The settings are kept for blaming the stop; the units are given back.
  std::vector<ArmedPoint> armed = std::move(armed_);
  disarm();
  armed_ = std::move(armed);
  core_.tap().reset();
  if (!core_.read_registers()) return core_not_answering();
  // A Thumb BL is a pair of instructions; one step goes through both.
  if (stepping_ && step_thumb_bl_ && core_.registers.regs[REG_PC] == step_from_ + 2) {
    if (Status stepped = step(); !stepped) return stepped.take_error();
    return false;
  }
  if (stepping_) {
    last_stop_ = blame_step();
    return true;
  }
  bool run_on = false;
  last_stop_ = blame_stop(run_on);
  armed_.clear();
  if (run_on) {
    // Lays the points out again and takes fresh copies of the watched bytes, so the next hit is
    // compared with memory as it is now.
    if (Status resumed = resume(); !resumed) return resumed.take_error();
    return false;
  }
  return true;
}

// The units are given back first so that the halt can have one, and last_stop_ is emptied so that
// an earlier stop's reason is not reported for this one.
Status GdbTarget::interrupt() {
  disarm();
  stepping_ = false;
  last_stop_ = {};
  if (core_.ice.units_available_to(UnitUser::Halt) == 0) return core_.ice.claim_unit(UnitUser::Halt).status();
  if (!core_.halt()) return core_not_stopping();
  return Status::ok();
}

}  // namespace quillox
