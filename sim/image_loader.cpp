#include "image_loader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qsim {

namespace {

std::string hex32(std::uint64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

std::uint32_t le16(const std::vector<std::uint8_t>& data, std::size_t at) {
  return static_cast<std::uint32_t>(data[at] | (data[at + 1] << 8));
}

std::uint32_t le32(const std::vector<std::uint8_t>& data, std::size_t at) {
  return le16(data, at) | (le16(data, at + 2) << 16);
}

// ELF32 header and program header fields used here.
constexpr std::size_t kElfHeaderSize = 52, kProgramHeaderSize = 32;
constexpr std::uint32_t kEtExec = 2, kEmArm = 40, kPtLoad = 1;

bool parse_elf(const std::vector<std::uint8_t>& data, Image& image, std::string& error) {
  if (data.size() < kElfHeaderSize) {
    error = "ELF header cut short (" + std::to_string(data.size()) + " bytes)";
    return false;
  }
  if (data[4] != 1) {
    error = "not a 32-bit ELF file";
    return false;
  }
  if (data[5] != 1) {
    error = "not a little-endian ELF file";
    return false;
  }
  if (le16(data, 16) != kEtExec) {
    error = "not an ELF executable (e_type " + std::to_string(le16(data, 16)) + ")";
    return false;
  }
  if (le16(data, 18) != kEmArm) {
    error = "not an ARM ELF file (e_machine " + std::to_string(le16(data, 18)) + ")";
    return false;
  }
  std::uint32_t entry = le32(data, 24);
  std::uint64_t phoff = le32(data, 28);
  std::uint32_t phentsize = le16(data, 42), phnum = le16(data, 44);
  if (phnum != 0 && phentsize != kProgramHeaderSize) {
    error = "program header size " + std::to_string(phentsize) + " (expected 32)";
    return false;
  }
  if (phoff + std::uint64_t{phnum} * kProgramHeaderSize > data.size()) {
    error = "program headers run past the end of the file";
    return false;
  }
  for (std::uint32_t i = 0; i < phnum; ++i) {
    std::size_t header = static_cast<std::size_t>(phoff) + i * kProgramHeaderSize;
    if (le32(data, header) != kPtLoad) continue;
    std::uint64_t offset = le32(data, header + 4), paddr = le32(data, header + 12);
    std::uint64_t filesz = le32(data, header + 16), memsz = le32(data, header + 20);
    std::string which = "segment " + std::to_string(i);
    if (filesz > memsz) {
      error = which + ": file size larger than memory size";
      return false;
    }
    if (offset + filesz > data.size()) {
      error = which + ": data runs past the end of the file";
      return false;
    }
    if (paddr + memsz > 0x100000000ull) {
      error = which + " at " + hex32(paddr) + " wraps past 0xFFFFFFFF";
      return false;
    }
    // Only the file bytes are loaded: a zero-initialised tail belongs at the virtual
    // address and is the startup code's to clear.
    if (filesz == 0) continue;
    ImageSegment segment;
    segment.address = static_cast<std::uint32_t>(paddr);
    auto first = data.begin() + static_cast<std::ptrdiff_t>(offset);
    segment.bytes.assign(first, first + static_cast<std::ptrdiff_t>(filesz));
    image.segments.push_back(std::move(segment));
  }
  if (image.segments.empty()) {
    error = "no loadable segment";
    return false;
  }
  image.has_entry = true;
  image.entry = entry;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool parse_hex_record(const std::string& line, std::vector<std::uint8_t>& record, std::string& error) {
  if (line[0] != ':') {
    error = "does not start with ':'";
    return false;
  }
  if ((line.size() - 1) % 2 != 0) {
    error = "odd number of hex digits";
    return false;
  }
  record.clear();
  for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
    int high = hex_digit(line[i]), low = hex_digit(line[i + 1]);
    if (high < 0 || low < 0) {
      error = "'" + line.substr(i, 2) + "' is not a hex byte";
      return false;
    }
    record.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  if (record.size() < 5) {
    error = "record too short";
    return false;
  }
  if (record.size() != record[0] + 5u) {
    error = "byte count " + std::to_string(record[0]) + " but " + std::to_string(record.size() - 5) + " data bytes";
    return false;
  }
  unsigned sum = 0;
  for (std::uint8_t byte : record) sum += byte;
  if (sum % 256 != 0) {
    unsigned expected = (256 - (sum - record.back()) % 256) % 256;
    char text[64];
    std::snprintf(text, sizeof text, "checksum 0x%02X, expected 0x%02X", record.back(), expected);
    error = text;
    return false;
  }
  return true;
}

bool parse_hex(const std::vector<std::uint8_t>& data, Image& image, std::string& error) {
  std::string text(data.begin(), data.end());
  std::uint32_t base = 0;
  bool segment_mode = false;  // type 02 addressing wraps within its 64 KiB segment
  bool ended = false;
  std::size_t line_number = 0;
  std::vector<std::uint8_t> record;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++line_number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty()) continue;
    std::string where = "line " + std::to_string(line_number) + ": ";
    if (ended) {
      error = where + "record after the end-of-file record";
      return false;
    }
    if (!parse_hex_record(line, record, error)) {
      error = where + error;
      return false;
    }
    std::uint32_t count = record[0], offset = (record[1] << 8) | record[2], type = record[3];
    const std::uint8_t* payload = record.data() + 4;
    auto need = [&](std::uint32_t length) {
      if (count == length) return true;
      error = where + "record type 0" + std::to_string(type) + " needs " + std::to_string(length) +
              " data bytes, has " + std::to_string(count);
      return false;
    };
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < count && i < 4; ++i) value = (value << 8) | payload[i];
    switch (type) {
      case 0x00: {
        std::uint64_t address = std::uint64_t{base} + offset;
        if (!segment_mode && address + count > 0x100000000ull) {
          error = where + "data at " + hex32(address) + " runs past 0xFFFFFFFF";
          return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
          std::uint32_t at = segment_mode ? base + ((offset + i) & 0xFFFFu) : static_cast<std::uint32_t>(address + i);
          if (i == 0 || at != image.segments.back().address + image.segments.back().bytes.size())
            image.segments.push_back({at, {}});
          image.segments.back().bytes.push_back(payload[i]);
        }
        break;
      }
      case 0x01:
        if (!need(0)) return false;
        ended = true;
        break;
      case 0x02:
        if (!need(2)) return false;
        base = value << 4;
        segment_mode = true;
        break;
      case 0x03:
        if (!need(4)) return false;
        image.has_entry = true;
        image.entry = ((value >> 16) << 4) + (value & 0xFFFFu);
        break;
      case 0x04:
        if (!need(2)) return false;
        base = value << 16;
        segment_mode = false;
        break;
      case 0x05:
        if (!need(4)) return false;
        image.has_entry = true;
        image.entry = value;
        break;
      default: error = where + "unknown record type " + std::to_string(type); return false;
    }
  }
  if (!ended) {
    error = "no end-of-file record";
    return false;
  }
  return true;
}

// The first address of [address, address + length) that no region holds, if any.
bool first_unmapped(const std::vector<Bus::Region>& regions, std::uint32_t address, std::size_t length,
                    std::uint64_t& unmapped) {
  for (const Bus::Region& region : regions) {
    std::uint32_t offset = address - region.base;
    if (offset >= region.size) continue;
    if (length <= region.size - offset) return false;
    unmapped = std::uint64_t{region.base} + region.size;
    return true;
  }
  unmapped = address;
  return true;
}

}  // namespace

bool parse_image(const std::vector<std::uint8_t>& contents, Image& image, std::string& error) {
  image = Image{};
  if (contents.empty()) {
    error = "empty file";
    return false;
  }
  static constexpr std::uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};
  bool parsed = false;
  if (contents.size() >= 4 && std::equal(std::begin(kElfMagic), std::end(kElfMagic), contents.begin())) {
    parsed = parse_elf(contents, image, error);
  } else {
    std::size_t first = 0;
    auto blank = [](std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (first < contents.size() && blank(contents[first])) ++first;
    if (first == contents.size() || contents[first] != ':') {
      error = "neither an ELF file nor Intel HEX";
      return false;
    }
    parsed = parse_hex(contents, image, error);
  }
  if (parsed && image.has_entry && (image.entry & 1u)) {
    error = "start address " + hex32(image.entry) + " is Thumb code; the core starts in ARM state";
    return false;
  }
  return parsed;
}

bool place_image(const Image& image, Bus& memory, std::string& error) {
  const std::vector<Bus::Region> regions = memory.load_regions();
  for (const ImageSegment& segment : image.segments) {
    std::uint64_t unmapped = 0;
    if (!first_unmapped(regions, segment.address, segment.bytes.size(), unmapped)) continue;
    error = hex32(unmapped) + " (in " + hex32(segment.address) + ".." +
            hex32(std::uint64_t{segment.address} + segment.bytes.size() - 1) + ") is outside the memory map: ";
    for (std::size_t i = 0; i < regions.size(); ++i) {
      error += (i == 0 ? "" : ", ") + std::string(regions[i].name) + " " + hex32(regions[i].base) + "-" +
               hex32(std::uint64_t{regions[i].base} + regions[i].size - 1);
    }
    return false;
  }
  for (const ImageSegment& segment : image.segments)
    memory.load(segment.address, segment.bytes.data(), segment.bytes.size());
  return true;
}

bool load_image_file(const std::string& path, Bus& memory, Image& image, std::string& error) {
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) {
    error = path + ": is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  std::vector<std::uint8_t> contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = path + ": cannot read";
    return false;
  }
  if (!parse_image(contents, image, error) || !place_image(image, memory, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace qsim
