#include "commands/chain_flash.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "base/stop_signals.h"
#include "flashmode/flash_erase.h"
#include "flashmode/flash_mode.h"
#include "flashmode/flash_program.h"
#include "flashmode/page_plan.h"

namespace quillox {

namespace {

constexpr std::size_t kPage = FLASH_PAGE_BYTES;

// Ascending page numbers grouped into runs of consecutive pages: (first, count).
std::vector<std::pair<std::size_t, std::size_t>> runs_of(const std::vector<std::size_t>& pages) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t page : pages) {
    if (!runs.empty() && runs.back().first + runs.back().second == page) {
      ++runs.back().second;
    } else {
      runs.emplace_back(page, 1);
    }
  }
  return runs;
}

std::span<const std::uint8_t> page_of(const std::vector<std::uint8_t>& bytes, std::size_t page) {
  return {bytes.data() + page * kPage, kPage};
}

class ChainWrite {
 public:
  ChainWrite(ArmCore& core, const FlashBank& bank, const StopSignalScope& stop)
      : core_(core), tap_(core.tap()), bank_(bank), stop_(stop) {}

  Expected<ChainFlashResult> run(const std::vector<FlashUnit>& units, const std::vector<std::vector<bool>>& covered,
                                 bool verify);

 private:
  std::uint32_t page_address(std::size_t page) const { return bank_.base + static_cast<std::uint32_t>(page * kPage); }
  // Reads `pages` of the bank into `into` at their offsets.
  Status read_pages(const std::vector<std::size_t>& pages, std::vector<std::uint8_t>& into);
  // Programs `pages` of `contents`, each run of consecutive pages in one series.
  // `stop` null: stop requests are not looked at.
  Status write_pages(const std::vector<std::size_t>& pages, const std::vector<std::uint8_t>& contents,
                     const StopSignalScope* stop, unsigned& written);

  ArmCore& core_;
  Tap& tap_;
  const FlashBank& bank_;

  // After the whole-bank erase the host holds the only copy of what lay outside
  // the image: when the write-back fails, the bank as it was to be written goes
  // into a new file in the working directory, and the message says how to put
  // it back. Says so when even that fails.
  std::string keep_in_file(const std::vector<std::uint8_t>& bank_contents) const;
  const StopSignalScope& stop_;
};

Status ChainWrite::read_pages(const std::vector<std::size_t>& pages, std::vector<std::uint8_t>& into) {
  for (const auto& [first, count] : runs_of(pages)) {
    const std::span<std::uint8_t> run(into.data() + first * kPage, count * kPage);
    if (Status read = flash_read_pages(tap_, static_cast<int>(first), run, &stop_); !read) {
      Error error = read.take_error();
      error.message = format_text("reading the pages from 0x%08lX: %s", static_cast<unsigned long>(page_address(first)),
                                  error.message.c_str());
      return error;
    }
  }
  return {};
}

Status ChainWrite::write_pages(const std::vector<std::size_t>& pages, const std::vector<std::uint8_t>& contents,
                               const StopSignalScope* stop, unsigned& written) {
  for (const auto& [first, count] : runs_of(pages)) {
    int done = 0;
    Status sent = stop != nullptr && stop->requested()
                      ? Status(command_error(format_text("stopped by %s", stop->signal_name())))
                      : flash_program_pages(tap_, static_cast<int>(first),
                                            std::span(contents.data() + first * kPage, count * kPage), stop, done);
    written += static_cast<unsigned>(done);
    if (!sent) {
      Error error = sent.take_error();
      error.message = format_text("%s at the page at 0x%08lX", error.message.c_str(),
                                  static_cast<unsigned long>(page_address(first + static_cast<std::size_t>(done))));
      return error;
    }
  }
  return {};
}

Expected<ChainFlashResult> ChainWrite::run(const std::vector<FlashUnit>& units,
                                           const std::vector<std::vector<bool>>& covered, bool verify) {
  ChainFlashResult result;
  const std::size_t bank_pages = bank_.size / kPage;
  // What the image gives, at its offsets in the bank.
  std::vector<std::uint8_t> image(bank_.size, 0xFF);
  std::vector<bool> given(bank_.size, false);
  std::vector<bool> touched(bank_pages, false);
  for (std::size_t u = 0; u < units.size(); ++u) {
    const std::size_t offset = units[u].start - bank_.base;
    for (std::size_t j = 0; j < units[u].bytes.size(); ++j) {
      if (!covered[u][j]) continue;
      image[offset + j] = units[u].bytes[j];
      given[offset + j] = true;
      touched[(offset + j) / kPage] = true;
    }
  }
  std::vector<std::size_t> image_pages;
  std::vector<std::size_t> other_pages;
  for (std::size_t page = 0; page < bank_pages; ++page) (touched[page] ? image_pages : other_pages).push_back(page);
  result.pages = static_cast<unsigned>(image_pages.size());

  std::vector<std::uint8_t> current(bank_.size, 0xFF);
  if (Status read = read_pages(image_pages, current); !read) {
    Error error = read.take_error();
    error.message += "; nothing was written";
    return error;
  }
  std::vector<std::uint8_t> wanted = current;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (given[i]) wanted[i] = image[i];
  }

  // The image's pages side by side, for the plan.
  std::vector<std::uint8_t> current_of_image;
  std::vector<std::uint8_t> wanted_of_image;
  for (std::size_t page : image_pages) {
    const auto current_page = page_of(current, page);
    const auto wanted_page = page_of(wanted, page);
    current_of_image.insert(current_of_image.end(), current_page.begin(), current_page.end());
    wanted_of_image.insert(wanted_of_image.end(), wanted_page.begin(), wanted_page.end());
    if (!std::equal(current_page.begin(), current_page.end(), wanted_page.begin())) ++result.differing;
  }
  ChainPagePlan plan = plan_chain_pages(current_of_image, wanted_of_image);

  // The pages verify reads again: the image's, or after an erase the whole bank.
  std::vector<std::size_t> checked = image_pages;
  if (!plan.erase_whole) {
    std::vector<std::size_t> to_write;
    for (std::size_t index : plan.pages) to_write.push_back(image_pages[index]);
    if (Status written = write_pages(to_write, wanted, &stop_, result.written); !written) {
      Error error = written.take_error();
      error.message += format_text(" after %u of the %u pages that differ, so PROGRAM again goes on from there",
                                   result.written, static_cast<unsigned>(to_write.size()));
      return error;
    }
  } else {
    // The rest of the bank is read before the erase and written back after it.
    if (Status read = read_pages(other_pages, current); !read) {
      Error error = read.take_error();
      error.message += "; nothing was written";
      return error;
    }
    std::copy(current.begin(), current.end(), wanted.begin());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (given[i]) wanted[i] = image[i];
    }
    plan = plan_chain_pages(current, wanted);
    // The pages holding bytes that exist nowhere else once the bank is erased
    // go first, the pages the image gives whole after them.
    std::vector<std::size_t> kept_first;
    std::vector<std::size_t> image_only;
    for (std::size_t page : plan.pages) {
      const bool whole_image =
          std::all_of(given.begin() + static_cast<std::ptrdiff_t>(page * kPage),
                      given.begin() + static_cast<std::ptrdiff_t>((page + 1) * kPage), [](bool b) { return b; });
      (whole_image ? image_only : kept_first).push_back(page);
    }
    result.erased_whole = true;
    flash_erase(tap_);
    const unsigned to_write = static_cast<unsigned>(plan.pages.size());
    // Stop requests wait: until they are written back, the host holds the
    // bank's only copy of what lay outside the image.
    Status written = write_pages(kept_first, wanted, nullptr, result.written);
    const bool kept_lost = !written;
    if (written) written = write_pages(image_only, wanted, &stop_, result.written);
    if (!written) {
      Error error = written.take_error();
      error.message += format_text(
          " after %u of the %u pages to write back after the whole-bank erase, so PROGRAM "
          "again goes on from there",
          result.written, to_write);
      if (kept_lost) error.message += keep_in_file(wanted);
      return error;
    }
    checked.resize(bank_pages);
    for (std::size_t page = 0; page < bank_pages; ++page) checked[page] = page;
  }

  if (verify) {
    std::vector<std::uint8_t> back(bank_.size, 0xFF);
    if (Status read = read_pages(checked, back); !read) return read.take_error();
    for (std::size_t page : checked) {
      const auto read = page_of(back, page);
      const auto want = page_of(wanted, page);
      const auto differs = std::mismatch(read.begin(), read.end(), want.begin());
      if (differs.first == read.end()) continue;
      if (result.mismatches++ == 0) {
        result.first_mismatch = page_address(page) + static_cast<std::uint32_t>(differs.first - read.begin());
      }
    }
  }
  return result;
}

std::string ChainWrite::keep_in_file(const std::vector<std::uint8_t>& bank_contents) const {
  // The bank's name comes from a board file: only its plain characters make
  // the file's name, so it stays in the working directory.
  std::string stem;
  for (char c : bank_.name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
      stem.push_back(c);
  }
  if (stem.empty()) stem = "flash";
  // A name no file has yet: nothing of the user's is replaced.
  constexpr int kNames = 100;
  for (int n = 0; n < kNames; ++n) {
    const std::string name =
        n == 0 ? format_text("%s-kept.bin", stem.c_str()) : format_text("%s-kept-%d.bin", stem.c_str(), n);
    FilePointer file = create_new_file(name);
    if (!file) continue;
    const bool whole = std::fwrite(bank_contents.data(), 1, bank_contents.size(), file.get()) == bank_contents.size();
    if (std::fclose(file.release()) == 0 && whole) {
      return format_text(
          "; what the bank is to hold, with what lay outside the image, is kept in %s: "
          "PROGRAM %s@0x%08lX writes it",
          name.c_str(), name.c_str(), static_cast<unsigned long>(bank_.base));
    }
    std::remove(name.c_str());
    break;
  }
  return "; the bank's contents outside the image from that page on are lost (no file in the working directory "
         "could keep them)";
}

}  // namespace

Expected<ChainFlashResult> program_flash_chains(ArmCore& core, const FlashBank& bank,
                                                const std::vector<FlashUnit>& units,
                                                const std::vector<std::vector<bool>>& covered, bool verify) {
  if (bank.driver != FlashDriver::FlashChains || covered.size() != units.size()) {
    return command_error(format_text("ERROR: flash bank \"%s\" is programmed by the %s driver, not the flash chains",
                                     bank.name.c_str(), flash_driver_name(bank.driver)));
  }
  if (bank.size % kPage != 0 || bank.size / kPage > std::size_t{FLASH_PROGRAM_PAGES}) {
    return command_error(format_text(
        "ERROR: PROGRAM: flash bank \"%s\" is not whole pages of 256 bytes within the %d the flash chains reach; "
        "nothing was written",
        bank.name.c_str(), FLASH_PROGRAM_PAGES));
  }
  // The chip tells its flash-programming frames apart by their width; the
  // other TAPs' BYPASS bits would widen every frame past recognition.
  if (!core.tap().position().alone()) {
    return command_error(format_text(
        "ERROR: PROGRAM: flash bank \"%s\" is programmed through the chip's flash scan chains, which need the "
        "ARM7TDMI alone on the chain (the other TAPs' BYPASS bits would widen its frames); nothing was written",
        bank.name.c_str()));
  }

  // Ctrl-C is looked at between pages and rows, never inside a frame sequence.
  const StopSignalScope stop;
  core.debug_request();
  enter_flash_mode(core.tap());
  flash_unprotect(core.tap());
  ChainWrite write(core, bank, stop);
  Expected<ChainFlashResult> result = write.run(units, covered, verify);
  // The core would otherwise stop again at once after every reset.
  core.clear_debug_request();
  if (!result) {
    Error error = result.take_error();
    error.message = format_text("ERROR: PROGRAM: flash bank %s: %s", bank.name.c_str(), error.message.c_str());
    return error;
  }
  return result;
}

std::string chain_flash_summary(const FlashBank& bank, const ChainFlashResult& result) {
  if (result.erased_whole) {
    return format_text(
        "Flash bank %s: %u of the image's %u pages differed, and bits that must go back to 1 need its only "
        "erase, the whole bank's: erased, %u pages written back (what lay outside the image kept)",
        bank.name.c_str(), result.differing, result.pages, result.written);
  }
  if (result.written == 0) {
    return format_text("Flash bank %s: all %u pages of the image already hold it; nothing written", bank.name.c_str(),
                       result.pages);
  }
  return format_text("Flash bank %s: %u of the image's %u pages differed: written without an erase (bits only cleared)",
                     bank.name.c_str(), result.written, result.pages);
}

}  // namespace quillox
