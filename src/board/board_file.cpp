#include "board/board_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/files.h"

// The parser reports faults as values; this program uses no exceptions.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace quillox {

namespace {

constexpr std::size_t kBoardFileLimit = 1 << 20;
constexpr unsigned kMaxIrLength = 32;
constexpr std::int64_t kMaxDelayMs = 60000;

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
  return text;
}

const char* type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a floating-point number";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::array: return "an array";
    case toml::node_type::table: return "a table";
    default: return "a date or time";
  }
}

// Walks one board file, filling a Board; stops at the first fault and keeps
// its message.
class Reader {
 public:
  explicit Reader(const std::string& path) : path_(path) {}

  bool failed() const { return failed_; }
  Error take_error() { return usage_error(std::move(message_)); }

  bool fail(unsigned line, const std::string& key, const std::string& what) {
    if (!failed_) {
      failed_ = true;
      message_ = path_ + ":" + std::to_string(line) + ": " + key + ": " + what;
    }
    return false;
  }
  bool fail_at(const toml::node& node, const std::string& key, const std::string& what) {
    return fail(node.source().begin.line, key, what);
  }

  // Every key of `table` must be one of `known`.
  bool only_keys(const toml::table& table, const std::string& prefix, std::initializer_list<std::string_view> known,
                 const char* why = "unknown key") {
    for (const auto& [key, node] : table) {
      bool found = false;
      for (std::string_view name : known) found = found || key.str() == name;
      if (!found) return fail(key.source().begin.line, prefix + std::string(key.str()), why);
    }
    return true;
  }

  // The value of an optional key (left as it is when absent) or a required one.
  bool get_string(const toml::table& table, const std::string& prefix, std::string_view key, std::string& value,
                  bool required) {
    const toml::node* node = find(table, prefix, key, required);
    if (node == nullptr) return !failed_;
    if (!node->is_string()) return wrong_type(*node, prefix, key, "a string");
    value = node->as_string()->get();
    return true;
  }
  bool get_bool(const toml::table& table, const std::string& prefix, std::string_view key, bool& value) {
    const toml::node* node = find(table, prefix, key, false);
    if (node == nullptr) return !failed_;
    if (!node->is_boolean()) return wrong_type(*node, prefix, key, "true or false");
    value = node->as_boolean()->get();
    return true;
  }
  bool get_number(const toml::table& table, const std::string& prefix, std::string_view key, std::int64_t low,
                  std::int64_t high, std::int64_t& value, bool required) {
    const toml::node* node = find(table, prefix, key, required);
    if (node == nullptr) return !failed_;
    return number_of(*node, prefix + std::string(key), low, high, value);
  }
  bool number_of(const toml::node& node, const std::string& key, std::int64_t low, std::int64_t high,
                 std::int64_t& value) {
    if (!node.is_integer()) return fail_at(node, key, std::string("expected an integer, found ") + type_name(node));
    value = node.as_integer()->get();
    if (value < low || value > high) {
      return fail_at(node, key,
                     std::to_string(value) + " is out of range (" + std::to_string(low) + " to " +
                         (high > 0xFFFF ? hex(static_cast<std::uint64_t>(high)) : std::to_string(high)) + ")");
    }
    return true;
  }
  template <typename T>
  bool get_u32(const toml::table& table, const std::string& prefix, std::string_view key, T& value, bool required,
               std::int64_t low = 0, std::int64_t high = 0xFFFFFFFF) {
    std::int64_t number = static_cast<std::int64_t>(value);
    if (!get_number(table, prefix, key, low, high, number, required)) return false;
    value = static_cast<T>(number);
    return true;
  }
  const toml::array* get_array(const toml::table& table, const std::string& prefix, std::string_view key,
                               bool required) {
    const toml::node* node = find(table, prefix, key, required);
    if (node == nullptr) return nullptr;
    if (!node->is_array()) {
      wrong_type(*node, prefix, key, "an array");
      return nullptr;
    }
    return node->as_array();
  }

  // The line of a key in `table` (of the table itself when absent).
  unsigned line_of(const toml::table& table, std::string_view key) const {
    const toml::node* node = table.get(key);
    return node != nullptr ? node->source().begin.line : table.source().begin.line;
  }

 private:
  const toml::node* find(const toml::table& table, const std::string& prefix, std::string_view key, bool required) {
    const toml::node* node = table.get(key);
    if (node == nullptr && required) fail(table.source().begin.line, prefix + std::string(key), "missing");
    return node;
  }
  bool wrong_type(const toml::node& node, const std::string& prefix, std::string_view key, const char* expected) {
    return fail_at(node, prefix + std::string(key), std::string("expected ") + expected + ", found " + type_name(node));
  }

  std::string path_;
  bool failed_ = false;
  std::string message_;
};

// The tables of an array of tables `key` ([[key]]); null with a fault when it is something else.
bool tables_of(Reader& reader, const toml::table& table, std::string_view key,
               std::vector<const toml::table*>& tables) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return true;
  if (!node->is_array_of_tables()) {
    return reader.fail_at(*node, std::string(key),
                          std::string("expected tables ([[") + std::string(key) + "]]), found " + type_name(*node));
  }
  for (const toml::node& element : *node->as_array()) tables.push_back(element.as_table());
  return true;
}

bool read_tap(Reader& reader, const toml::table& table, BoardTap& tap) {
  const std::string prefix = "jtag.tap.";
  if (!reader.only_keys(table, prefix, {"name", "ir_length", "idcode", "ir_capture", "ir_capture_mask", "arm7tdmi"}))
    return false;
  if (!reader.get_string(table, prefix, "name", tap.name, true)) return false;
  if (!reader.get_u32(table, prefix, "ir_length", tap.ir_length, true, 2, kMaxIrLength)) return false;
  const std::int64_t ir_max = (std::int64_t{1} << tap.ir_length) - 1;
  if (!reader.get_u32(table, prefix, "ir_capture", tap.ir_capture, false, 0, ir_max)) return false;
  if (!reader.get_u32(table, prefix, "ir_capture_mask", tap.ir_capture_mask, false, 0, ir_max)) return false;
  if (((tap.ir_capture ^ 0x1) & tap.ir_capture_mask & 0x3) != 0) {
    return reader.fail(reader.line_of(table, "ir_capture"), prefix + "ir_capture",
                       "every TAP captures 01 in the two low bits of its IR (IEEE 1149.1)");
  }
  if (!reader.get_bool(table, prefix, "arm7tdmi", tap.arm7tdmi)) return false;
  tap.idcodes.clear();
  if (const toml::node* node = table.get("idcode"); node != nullptr) {
    if (const toml::array* list = node->as_array(); list != nullptr) {
      for (const toml::node& element : *list) {
        std::int64_t code = 0;
        if (!reader.number_of(element, prefix + "idcode", 0, 0xFFFFFFFF, code)) return false;
        tap.idcodes.push_back(static_cast<std::uint32_t>(code));
      }
    } else {
      std::int64_t code = 0;
      if (!reader.number_of(*node, prefix + "idcode", 0, 0xFFFFFFFF, code)) return false;
      tap.idcodes.push_back(static_cast<std::uint32_t>(code));
    }
  }
  return true;
}

bool read_jtag(Reader& reader, const toml::table& root, Board& board) {
  const toml::node* node = root.get("jtag");
  if (node == nullptr) return reader.fail(1, "jtag", "missing: the chain needs at least the ARM7TDMI's TAP");
  const toml::table* jtag = node->as_table();
  if (jtag == nullptr) return reader.fail_at(*node, "jtag", std::string("expected a table, found ") + type_name(*node));
  if (!reader.only_keys(*jtag, "jtag.", {"max_tck_khz", "tap"})) return false;
  if (!reader.get_u32(*jtag, "jtag.", "max_tck_khz", board.max_tck_khz, false, 0, 100000)) return false;
  std::vector<const toml::table*> taps;
  if (const toml::node* list = jtag->get("tap"); list != nullptr && !list->is_array_of_tables()) {
    return reader.fail_at(*list, "jtag.tap", std::string("expected tables ([[jtag.tap]]), found ") + type_name(*list));
  }
  if (!tables_of(reader, *jtag, "tap", taps)) return false;
  board.chain.clear();
  for (const toml::table* table : taps) {
    BoardTap tap;
    if (!read_tap(reader, *table, tap)) return false;
    for (const BoardTap& earlier : board.chain) {
      if (earlier.name == tap.name) {
        return reader.fail(reader.line_of(*table, "name"), "jtag.tap.name", "a second TAP named \"" + tap.name + "\"");
      }
    }
    if (tap.arm7tdmi) {
      if (const BoardTap* arm = board.arm_tap(); arm != nullptr) {
        return reader.fail(reader.line_of(*table, "arm7tdmi"), "jtag.tap.arm7tdmi",
                           "a second ARM7TDMI TAP (\"" + arm->name + "\" is one); this tool debugs one core");
      }
      if (tap.ir_length != 4) {
        return reader.fail(reader.line_of(*table, "ir_length"), "jtag.tap.ir_length",
                           "the ARM7TDMI's instruction register is 4 bits long");
      }
    }
    board.chain.push_back(tap);
  }
  if (board.arm_tap() == nullptr) {
    return reader.fail(jtag->source().begin.line, "jtag.tap.arm7tdmi", "no TAP of the chain is the ARM7TDMI");
  }
  return true;
}

std::string span(std::uint64_t start, std::uint64_t end) { return hex(start) + "-" + hex(end - 1); }

bool read_regions(Reader& reader, const toml::table& root, Board& board) {
  std::vector<const toml::table*> tables;
  if (!tables_of(reader, root, "region", tables)) return false;
  if (tables.empty()) return reader.fail(1, "region", "missing: the board has no memory");
  const std::string prefix = "region.";
  for (const toml::table* table : tables) {
    if (!reader.only_keys(*table, prefix, {"name", "start", "size", "kind"})) return false;
    MemoryRegion region;
    std::string kind;
    if (!reader.get_string(*table, prefix, "name", region.name, true) ||
        !reader.get_u32(*table, prefix, "start", region.start, true) ||
        !reader.get_u32(*table, prefix, "size", region.size, true, 1) ||
        !reader.get_string(*table, prefix, "kind", kind, true)) {
      return false;
    }
    const std::optional<RegionKind> parsed = region_kind_from_name(kind);
    if (!parsed) {
      return reader.fail(reader.line_of(*table, "kind"), prefix + "kind",
                         "\"" + kind + "\" is not a kind of memory (ram, rom, flash or io)");
    }
    region.kind = *parsed;
    if (region.end() > 0x100000000) {
      return reader.fail(reader.line_of(*table, "size"), prefix + "size",
                         "the region runs past 0xFFFFFFFF (" + hex(region.start) + " + " + hex(region.size) + ")");
    }
    for (const MemoryRegion& earlier : board.regions) {
      if (region.start < earlier.end() && earlier.start < region.end()) {
        return reader.fail(reader.line_of(*table, "start"), prefix + "start",
                           "region \"" + region.name + "\" (" + span(region.start, region.end()) +
                               ") overlaps region \"" + earlier.name + "\" (" + span(earlier.start, earlier.end()) +
                               ")");
      }
    }
    board.regions.push_back(region);
  }
  return true;
}

bool read_banks(Reader& reader, const toml::table& root, Board& board) {
  std::vector<const toml::table*> tables;
  if (!tables_of(reader, root, "flash", tables)) return false;
  const std::string prefix = "flash.";
  for (const toml::table* table : tables) {
    FlashBank bank;
    std::string driver;
    if (!reader.get_string(*table, prefix, "driver", driver, true)) return false;
    const std::optional<FlashDriver> parsed = flash_driver_from_name(driver);
    if (!parsed) {
      return reader.fail(
          reader.line_of(*table, "driver"), prefix + "driver",
          "\"" + driver + "\" is not a flash driver (cfi_agent, flash_chains, lpc2000_iap, at91sam7_efc)");
    }
    bank.driver = *parsed;
    switch (bank.driver) {
      case FlashDriver::CfiAgent:
      case FlashDriver::FlashChains:
        if (!reader.only_keys(*table, prefix, {"name", "base", "size", "driver", "sectors"})) return false;
        break;
      case FlashDriver::Lpc2000Iap:
        if (!reader.only_keys(*table, prefix,
                              {"name", "base", "size", "driver", "sectors", "core_clock_khz", "iap_entry"}))
          return false;
        bank.iap_entry = 0x7FFFFFF1;
        if (!reader.get_u32(*table, prefix, "core_clock_khz", bank.core_clock_khz, true, 1, 1000000) ||
            !reader.get_u32(*table, prefix, "iap_entry", bank.iap_entry, false)) {
          return false;
        }
        break;
      case FlashDriver::At91sam7Efc:
        if (!reader.only_keys(*table, prefix,
                              {"name", "base", "size", "driver", "sectors", "core_clock_khz", "controller"}))
          return false;
        bank.controller = 0xFFFFFF60;
        if (!reader.get_u32(*table, prefix, "core_clock_khz", bank.core_clock_khz, true, 1, 1000000) ||
            !reader.get_u32(*table, prefix, "controller", bank.controller, false)) {
          return false;
        }
        break;
    }
    if (!reader.get_string(*table, prefix, "name", bank.name, true) ||
        !reader.get_u32(*table, prefix, "base", bank.base, true) ||
        !reader.get_u32(*table, prefix, "size", bank.size, true, 1)) {
      return false;
    }
    const toml::array* sectors = reader.get_array(*table, prefix, "sectors", true);
    if (sectors == nullptr) return false;
    std::uint64_t total = 0;
    for (const toml::node& element : *sectors) {
      const toml::array* pair = element.as_array();
      if (pair == nullptr || pair->size() != 2) {
        return reader.fail_at(element, prefix + "sectors",
                              std::string("expected [size, count], found ") +
                                  (pair == nullptr ? type_name(element) : "an array of another length"));
      }
      std::int64_t size = 0;
      std::int64_t count = 0;
      if (!reader.number_of(*pair->get(0), prefix + "sectors", 1, 0xFFFFFFFF, size) ||
          !reader.number_of(*pair->get(1), prefix + "sectors", 1, 0xFFFFFFFF, count)) {
        return false;
      }
      bank.sectors.push_back({static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(count)});
      total += static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(count);
    }
    if (total != bank.size) {
      return reader.fail(reader.line_of(*table, "sectors"), prefix + "sectors",
                         "the sectors add up to " + hex(total) + " bytes, the bank is " + hex(bank.size));
    }
    const MemoryRegion* region = board.find_region(bank.base, bank.size);
    if (region == nullptr || region->kind != RegionKind::Flash) {
      return reader.fail(
          reader.line_of(*table, "base"), prefix + "base",
          "bank \"" + bank.name + "\" (" + span(bank.base, bank.end()) + ") is not inside a region of kind flash");
    }
    for (const FlashBank& earlier : board.banks) {
      if (bank.base < earlier.end() && earlier.base < bank.end()) {
        return reader.fail(reader.line_of(*table, "base"), prefix + "base",
                           "bank \"" + bank.name + "\" overlaps bank \"" + earlier.name + "\"");
      }
    }
    board.banks.push_back(bank);
  }
  return true;
}

bool read_work_area(Reader& reader, const toml::table& root, Board& board) {
  board.work_area = {};
  const toml::node* node = root.get("work_area");
  if (node == nullptr) return true;
  const toml::table* table = node->as_table();
  if (table == nullptr) {
    return reader.fail_at(*node, "work_area", std::string("expected a table, found ") + type_name(*node));
  }
  const std::string prefix = "work_area.";
  if (!reader.only_keys(*table, prefix, {"address", "size", "backup"}) ||
      !reader.get_u32(*table, prefix, "address", board.work_area.address, true) ||
      !reader.get_u32(*table, prefix, "size", board.work_area.size, true, 1) ||
      !reader.get_bool(*table, prefix, "backup", board.work_area.backup)) {
    return false;
  }
  const MemoryRegion* region = board.find_region(board.work_area.address, board.work_area.size);
  if (region == nullptr || region->kind != RegionKind::Ram) {
    return reader.fail(
        reader.line_of(*table, "address"), prefix + "address",
        "the work area (" +
            span(board.work_area.address, std::uint64_t{board.work_area.address} + board.work_area.size) +
            ") is not inside a region of kind ram");
  }
  return true;
}

bool read_reset(Reader& reader, const toml::table& root, Board& board) {
  const toml::node* node = root.get("reset");
  if (node == nullptr) return true;
  const toml::table* table = node->as_table();
  if (table == nullptr)
    return reader.fail_at(*node, "reset", std::string("expected a table, found ") + type_name(*node));
  const std::string prefix = "reset.";
  ResetWiring& reset = board.reset;
  if (!reader.only_keys(*table, prefix,
                        {"srst", "trst", "srst_pulls_trst", "srst_pulse_ms", "srst_delay_ms", "trst_pulse_ms",
                         "trst_delay_ms", "connect_under_reset"}) ||
      !reader.get_bool(*table, prefix, "srst", reset.srst) || !reader.get_bool(*table, prefix, "trst", reset.trst) ||
      !reader.get_bool(*table, prefix, "srst_pulls_trst", reset.srst_pulls_trst) ||
      !reader.get_bool(*table, prefix, "connect_under_reset", reset.connect_under_reset) ||
      !reader.get_u32(*table, prefix, "srst_pulse_ms", reset.srst_pulse_ms, false, 0, kMaxDelayMs) ||
      !reader.get_u32(*table, prefix, "srst_delay_ms", reset.srst_delay_ms, false, 0, kMaxDelayMs) ||
      !reader.get_u32(*table, prefix, "trst_pulse_ms", reset.trst_pulse_ms, false, 0, kMaxDelayMs) ||
      !reader.get_u32(*table, prefix, "trst_delay_ms", reset.trst_delay_ms, false, 0, kMaxDelayMs)) {
    return false;
  }
  if (reset.srst_pulls_trst && !reset.srst) {
    return reader.fail(reader.line_of(*table, "srst_pulls_trst"), prefix + "srst_pulls_trst",
                       "set, but the board has no nSRST (srst = false)");
  }
  if (reset.connect_under_reset && !reset.srst) {
    return reader.fail(reader.line_of(*table, "connect_under_reset"), prefix + "connect_under_reset",
                       "set, but the board has no nSRST (srst = false)");
  }
  return true;
}

std::string stem_of(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".toml") == 0) name.resize(name.size() - 5);
  return name;
}

}  // namespace

Expected<Board> parse_board_file(std::string_view text, const std::string& path) {
  toml::parse_result parsed = toml::parse(text, std::string_view(path));
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return usage_error(path + ":" + std::to_string(error.source().begin.line) + ": " +
                       std::string(error.description()));
  }
  const toml::table& root = parsed.table();
  Reader reader(path);
  Board board;
  board.name = stem_of(path);
  board.regions.clear();
  board.banks.clear();
  if (reader.only_keys(root, "",
                       {"name", "description", "jtag", "region", "flash", "work_area", "reset", "high_vectors"}) &&
      reader.get_string(root, "", "name", board.name, false) &&
      reader.get_bool(root, "", "high_vectors", board.high_vectors) &&
      reader.get_string(root, "", "description", board.description, false) && read_jtag(reader, root, board) &&
      read_regions(reader, root, board) && read_banks(reader, root, board) && read_work_area(reader, root, board) &&
      read_reset(reader, root, board)) {
    board.check_chain = true;
    return board;
  }
  return reader.take_error();
}

Expected<Board> read_board_file(const std::string& path) {
  FilePointer file = open_unless_directory(path, "rb");
  if (!file) return usage_error("Cannot read board file " + path + " (" + std::strerror(errno) + ")");
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
    text.append(buffer, got);
    if (text.size() > kBoardFileLimit) return usage_error("Board file " + path + " is larger than 1 MiB; refused");
  }
  if (std::ferror(file.get()) != 0) return usage_error("Cannot read board file " + path);
  return parse_board_file(text, path);
}

}  // namespace quillox
