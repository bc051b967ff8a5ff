#include "commands/program_image.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bits.h"
#include "base/format.h"
#include "base/text.h"
#include "commands/chain_flash.h"
#include "commands/nor_agent.h"
#include "commands/onchip_flash.h"
#include "commands/outcome.h"
#include "commands/run_control.h"
#include "datafile/data_reader.h"
#include "datafile/file_location.h"
#include "operands/operands.h"

namespace quillox {

namespace {

struct ProgramOptions {
  std::string file;
  std::optional<std::uint32_t> address;  // a binary file's
  bool verify = false;
  bool reset = false;
  bool vector_checksum = true;
  std::optional<unsigned> gpnvm_bit;
};

// Runs of bytes at their target addresses, neighbours joined.
using Image = std::map<std::uint32_t, std::vector<std::uint8_t>>;

Expected<ProgramOptions> parse_options(CommandArgs args) {
  ProgramOptions options;
  options.file = args[0];
  // file@addr: the address of a binary file, when the whole word names no file.
  const std::size_t at = options.file.rfind('@');
  std::string probe = options.file;
  if (at != std::string::npos && at > 0 && locate_file(probe, 4096) != 0) {
    Expected<std::uint32_t> address = parse_whole_number(std::string_view(options.file).substr(at + 1));
    if (!address) return usage_error(address.error().message);
    options.address = *address;
    options.file.resize(at);
  }
  for (const std::string& word : args.subspan(1)) {
    if (equal_ignoring_case(word, "verify")) {
      options.verify = true;
    } else if (equal_ignoring_case(word, "reset")) {
      options.reset = true;
    } else if (equal_ignoring_case(word, "nochecksum")) {
      options.vector_checksum = false;
    } else if (word.size() > 6 && equal_ignoring_case(std::string_view(word).substr(0, 6), "gpnvm=")) {
      Expected<std::uint32_t> bit = parse_whole_number(std::string_view(word).substr(6));
      if (!bit || *bit > 31) return usage_error(format_text("PROGRAM: %s is not a GPNVM bit number", word.c_str()));
      options.gpnvm_bit = *bit;
    } else {
      return usage_error(format_text("PROGRAM: unknown word %s (verify, reset, nochecksum, gpnvm=N)", word.c_str()));
    }
  }
  return options;
}

Expected<Image> read_image(const Board& board, const ProgramOptions& options) {
  Expected<std::unique_ptr<DataReader>> opened = open_data_file(options.file);
  if (!opened) return opened.take_error();
  DataReader& reader = **opened;
  std::uint32_t address = 0;
  if (reader.format == DataFormat::Binary) {
    if (options.address) {
      address = *options.address;
    } else if (!board.banks.empty()) {
      address = board.banks.front().base;
    } else {
      return usage_error(
          format_text("PROGRAM: %s is a binary file and the board has no flash bank: give its address "
                      "as %s@addr",
                      options.file.c_str(), options.file.c_str()));
    }
  } else if (options.address) {
    return usage_error(
        format_text("PROGRAM: %s holds its own addresses; @addr is for binary files", options.file.c_str()));
  }
  int damaged_line = 0;
  const int check = data_reader_check(reader, damaged_line, address);
  if (check == DATA_PAST_ADDRESS_SPACE) {
    return command_error(format_text("PROGRAM: %s runs past address 0xFFFFFFFF", options.file.c_str()));
  }
  if (check != 0) {
    return command_error(
        format_text("PROGRAM: %s line %d: %s", options.file.c_str(), damaged_line, reader.damage.c_str()));
  }
  Image image;
  std::vector<std::uint8_t> chunk(4096);
  for (;;) {
    const std::size_t got = data_reader_read(reader, address, chunk.data(), chunk.size());
    if (got == 0) break;
    // Joined to the run it continues, else a run of its own (later data wins where they overlap).
    auto before = image.upper_bound(address);
    if (before != image.begin()) {
      --before;
      if (std::uint64_t{before->first} + before->second.size() == address) {
        before->second.insert(before->second.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
        address += static_cast<std::uint32_t>(got);
        continue;
      }
    }
    std::vector<std::uint8_t>& run = image[address];
    run.assign(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    address += static_cast<std::uint32_t>(got);
  }
  if (image.empty()) return command_error(format_text("PROGRAM: %s holds no data", options.file.c_str()));
  return image;
}

void store_word(std::uint8_t* bytes, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

struct RamPart {
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
};

struct Plan {
  std::map<const FlashBank*, std::vector<FlashUnit>> banks;  // in the board's order of banks
  // Per bank and unit, the bytes the image gives (the NOR agent's banks keep the others).
  std::map<const FlashBank*, std::vector<std::vector<bool>>> covered;
  std::vector<RamPart> ram;
};

std::string range_text(std::uint32_t first, std::uint64_t length) {
  return format_text("0x%08lX-0x%08lX", static_cast<unsigned long>(first),
                     static_cast<unsigned long>(first + length - 1));
}

// Every byte of the image placed: in a bank's unit or in a RAM part; anything
// else refused, before anything is written.
Expected<Plan> plan_image(const Board& board, const Image& image) {
  Plan plan;
  for (const auto& [start, bytes] : image) {
    std::uint64_t offset = 0;
    while (offset < bytes.size()) {
      const auto address = static_cast<std::uint32_t>(start + offset);
      const MemoryRegion* region = board.find_region(address, 1);
      if (region == nullptr) {
        return command_error(
            format_text("PROGRAM: the image's bytes at 0x%08lX lie in no region of the board %s; "
                        "nothing was written",
                        static_cast<unsigned long>(address), board.name.c_str()));
      }
      const std::uint64_t length = std::min<std::uint64_t>(bytes.size() - offset, region->end() - address);
      const std::uint8_t* data = bytes.data() + offset;
      if (region->kind == RegionKind::Ram) {
        plan.ram.push_back({address, std::vector<std::uint8_t>(data, data + length)});
      } else if (region->kind == RegionKind::Flash) {
        for (std::uint64_t k = 0; k < length;) {
          const auto at = static_cast<std::uint32_t>(address + k);
          const FlashBank* bank = board.find_bank(at);
          if (bank == nullptr) {
            return command_error(
                format_text("PROGRAM: 0x%08lX is in the flash region %s but in no flash bank of the "
                            "board; nothing was written",
                            static_cast<unsigned long>(at), region->name.c_str()));
          }
          if (!onchip_driver(bank->driver) && bank->driver != FlashDriver::CfiAgent &&
              bank->driver != FlashDriver::FlashChains) {
            return command_error(format_text(
                "PROGRAM: the image reaches flash bank \"%s\" at 0x%08lX, which needs "
                "the %s driver, which PROGRAM does not drive; nothing was written",
                bank->name.c_str(), static_cast<unsigned long>(bank->base), flash_driver_name(bank->driver)));
          }
          const std::uint64_t piece = std::min<std::uint64_t>(length - k, bank->end() - at);
          std::vector<FlashUnit>& units = plan.banks[bank];
          std::vector<std::vector<bool>>& covered = plan.covered[bank];
          for (FlashUnit& unit : blank_units(*bank, at, piece)) {
            if (units.empty() || units.back().start < unit.start) {
              covered.emplace_back(unit.bytes.size(), false);
              units.push_back(std::move(unit));
            }
          }
          // The units are in address order within the bank; fill from the image.
          for (std::uint64_t j = 0; j < piece; ++j) {
            const auto byte_address = static_cast<std::uint32_t>(at + j);
            auto unit = std::upper_bound(units.begin(), units.end(), byte_address,
                                         [](std::uint32_t a, const FlashUnit& u) { return a < u.start; });
            --unit;
            unit->bytes[byte_address - unit->start] = data[k + j];
            covered[static_cast<std::size_t>(unit - units.begin())][byte_address - unit->start] = true;
          }
          k += piece;
        }
      } else {
        return command_error(
            format_text("PROGRAM: the image's bytes %s lie in the %s region %s, which PROGRAM does "
                        "not write; nothing was written",
                        range_text(address, length).c_str(), region_kind_name(region->kind), region->name.c_str()));
      }
      offset += length;
    }
  }
  return plan;
}

// A RAM part written, the odd bytes at its ends through whole words read first.
Status write_ram(CommandContext& context, const RamPart& part, bool verify, unsigned& mismatches) {
  ArmCore& core = context.core();
  const std::uint32_t first = part.address & ~3u;
  const std::uint64_t end = (std::uint64_t{part.address} + part.bytes.size() + 3) & ~std::uint64_t{3};
  std::vector<std::uint32_t> words((end - first) / 4);
  if (part.address != first || end != part.address + part.bytes.size()) {
    if (!core.read_words(first, words)) return memory_access_error(context, "Reading RAM", first);
  }
  std::vector<std::uint8_t> bytes(words.size() * 4);
  for (std::size_t i = 0; i < words.size(); ++i) store_word(bytes.data() + 4 * i, words[i]);
  std::copy(part.bytes.begin(), part.bytes.end(), bytes.begin() + (part.address - first));
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = little_endian_word(bytes.data() + 4 * i);
  if (!core.write_words(first, words)) return memory_access_error(context, "Writing RAM", first);
  if (verify) {
    std::vector<std::uint32_t> back(words.size());
    if (!core.read_words(first, back)) return memory_access_error(context, "Reading RAM", first);
    if (back != words) ++mismatches;
  }
  return {};
}

Status program_image(CommandContext& context, CommandArgs args) {
  Expected<ProgramOptions> options = parse_options(args);
  if (!options) return options.take_error();
  const Board& board = context.session.board;
  Expected<Image> image = read_image(board, *options);
  if (!image) return image.take_error();
  Expected<Plan> plan = plan_image(board, *image);
  if (!plan) return plan.take_error();
  if (options->gpnvm_bit) {
    bool sam7 = false;
    for (const auto& [bank, units] : plan->banks) sam7 = sam7 || bank->driver == FlashDriver::At91sam7Efc;
    if (!sam7) return usage_error("PROGRAM: gpnvm=N needs an image in an AT91SAM7 flash bank");
  }

  Output& out = context.out();
  ArmCore& core = context.core();
  std::string verify_failures;
  // The banks in the board's order.
  for (const FlashBank& bank : board.banks) {
    auto found = plan->banks.find(&bank);
    if (found == plan->banks.end()) continue;
    if (bank.driver == FlashDriver::FlashChains) {
      Expected<ChainFlashResult> chains =
          program_flash_chains(core, bank, found->second, plan->covered[&bank], options->verify);
      if (!chains) {
        Error error = chains.take_error();
        if (core.tap().link_failed()) error.exit_class = ExitClass::kAdapterFailure;
        return error;
      }
      out.message("%s\n", chain_flash_summary(bank, *chains).c_str());
      if (chains->mismatches != 0) {
        verify_failures += format_text("%sflash bank %s: %u pages differ from the image, the first byte at 0x%08lX",
                                       verify_failures.empty() ? "" : "; ", bank.name.c_str(), chains->mismatches,
                                       static_cast<unsigned long>(chains->first_mismatch));
      }
      continue;
    }
    OnchipOptions onchip;
    onchip.vector_checksum = options->vector_checksum;
    onchip.gpnvm_bit = options->gpnvm_bit;
    onchip.verify = options->verify;
    onchip.out = &out;
    Expected<OnchipResult> result =
        bank.driver == FlashDriver::CfiAgent
            ? program_nor(core, board, bank, std::move(found->second), plan->covered[&bank], onchip)
            : program_onchip(core, board, bank, std::move(found->second), onchip);
    if (!result) {
      Error error = result.take_error();
      if (core.tap().link_failed() && error.exit_class != ExitClass::kAdapterFailure)
        error.exit_class = ExitClass::kAdapterFailure;
      return error;
    }
    for (const std::string& note : result->notes) out.message("%s\n", note.c_str());
    const char* unit_name = bank.driver == FlashDriver::At91sam7Efc ? "pages" : "sectors";
    if (result->written == 0) {
      out.message("Flash bank %s: all %u %s of the image already hold it; nothing written\n", bank.name.c_str(),
                  result->units, unit_name);
    } else {
      out.message("Flash bank %s: %u of the image's %u %s differed: erased and written\n", bank.name.c_str(),
                  result->written, result->units, unit_name);
    }
    if (result->mismatches != 0) {
      verify_failures += format_text("%sflash bank %s: %u %s differ from the image, the first at 0x%08lX",
                                     verify_failures.empty() ? "" : "; ", bank.name.c_str(), result->mismatches,
                                     unit_name, static_cast<unsigned long>(result->first_mismatch));
    }
  }
  if (!plan->ram.empty()) {
    Expected<bool> stopped = core.learn_state();
    if (!stopped) return stopped.take_error();
    if (!*stopped && !core.halt()) {
      if (core.tap().link_failed()) return adapter_error("");
      return command_error("ERROR: PROGRAM: the core does not stop to take the image's RAM parts");
    }
    unsigned mismatches = 0;
    std::uint64_t bytes = 0;
    for (const RamPart& part : plan->ram) {
      if (Status written = write_ram(context, part, options->verify, mismatches); !written) return written;
      bytes += part.bytes.size();
    }
    out.message("RAM: %llu bytes written\n", static_cast<unsigned long long>(bytes));
    if (mismatches != 0) {
      verify_failures += format_text("%s%u RAM part%s read back different", verify_failures.empty() ? "" : "; ",
                                     mismatches, mismatches == 1 ? "" : "s");
    }
  }
  if (options->reset) {
    if (Status reset = cmd_reset(context, {}); !reset) return reset;
  }
  if (!verify_failures.empty()) return check_failed_error("PROGRAM verify failed: " + verify_failures);
  return {};
}

}  // namespace

Status cmd_program(CommandContext& context, CommandArgs args) { return program_image(context, args); }

}  // namespace quillox
