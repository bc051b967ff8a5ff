#include "datafile/data_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "datafile/file_location.h"

namespace quillox {

namespace {

constexpr std::size_t kPathSize = 256;

enum class RecordStatus { Ok, End, Damaged };

struct HexRecord {
  int type = 0;
  std::uint32_t address = 0;
  std::size_t length = 0;
};

int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;  // tools write either case
  return -1;
}

// The next byte of a record, or -1 with the reason in `why`.
int record_byte(std::FILE* stream, std::string* why) {
  const int high = std::getc(stream);
  const int low = high == EOF ? EOF : std::getc(stream);
  if (hex_digit(high) >= 0 && hex_digit(low) >= 0) return hex_digit(high) * 16 + hex_digit(low);
  if (why != nullptr) {
    const int bad = hex_digit(high) < 0 ? high : low;
    if (bad == EOF || bad == '\r' || bad == '\n') {
      *why = "record cut short";
    } else {
      *why = std::string("'") + static_cast<char>(bad) + "' is not a hex digit";
    }
  }
  return -1;
}

// Reads one record. End: the file ended (or held only CR / LF) before a colon.
// Damaged: anything else that is not one complete, correct record (`why`, when
// given, says what). `line`, when given, counts the line ends skipped before
// the record (CR LF counts once). `data` may be null, else needs room for 255
// bytes.
RecordStatus read_record(std::FILE* stream, HexRecord& record, std::uint8_t* data, int* line,
                         std::string* why = nullptr) {
  int previous = 0;
  for (;;) {
    int c = std::getc(stream);
    if (c == EOF) {
      if (std::ferror(stream) && why != nullptr) *why = "read error";
      return std::ferror(stream) ? RecordStatus::Damaged : RecordStatus::End;
    }
    if (c == ':') break;
    if (c != '\r' && c != '\n') {
      if (why != nullptr) *why = "a record must start with ':'";
      return RecordStatus::Damaged;
    }
    if (line != nullptr && !(c == '\n' && previous == '\r')) ++*line;
    previous = c;
  }

  int header[4];
  for (int& byte : header) {
    byte = record_byte(stream, why);
    if (byte < 0) return RecordStatus::Damaged;
  }
  unsigned sum = static_cast<unsigned>(header[0] + header[1] + header[2] + header[3]);
  record.length = static_cast<std::size_t>(header[0]);
  record.address = static_cast<std::uint32_t>(header[1] * 256 + header[2]);
  record.type = header[3];
  for (std::size_t i = 0; i < record.length; ++i) {
    int byte = record_byte(stream, why);
    if (byte < 0) return RecordStatus::Damaged;
    if (data != nullptr) data[i] = static_cast<std::uint8_t>(byte);
    sum += static_cast<unsigned>(byte);
  }
  int checksum = record_byte(stream, why);
  if (checksum < 0) return RecordStatus::Damaged;
  if (((0x100 - (sum & 0xFF)) & 0xFF) != static_cast<unsigned>(checksum)) {
    if (why != nullptr) {
      char text[64];
      std::snprintf(text, sizeof text, "checksum 0x%02X, the record's bytes give 0x%02X", checksum,
                    (0x100 - (sum & 0xFF)) & 0xFF);
      *why = text;
    }
    return RecordStatus::Damaged;
  }

  // Blanks some tools leave before the line end belong to the line end; anything
  // else after them is seen by the next record read, and is damage there.
  int c = std::getc(stream);
  while (c == ' ' || c == '\t') c = std::getc(stream);
  if (c != EOF) std::ungetc(c, stream);
  return RecordStatus::Ok;
}

// Type 2 and type 4 records carry exactly two bytes of address.
bool address_record_sound(const HexRecord& record) {
  return (record.type != 2 && record.type != 4) || record.length == 2;
}

void rewind_reader(DataReader& reader) {
  std::fseek(reader.file.get(), 0, SEEK_SET);
  std::clearerr(reader.file.get());
  reader.at_end = false;
  reader.base_address = 0;
  reader.available = 0;
  reader.next = 0;
  reader.held = false;
  reader.held_address = 0;
  reader.held_length = 0;
  reader.segment = 0;
  reader.segment_done = 0;
}

std::uint32_t little16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
std::uint32_t little32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool read_at(std::FILE* file, std::uint64_t offset, std::uint8_t* bytes, std::size_t count) {
  return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(bytes, 1, count, file) == count;
}

// Reads the ELF header and program headers: the segments that carry bytes to
// load (PT_LOAD with file data), at their physical addresses. Only 32-bit
// little-endian ARM files fit the cores this tool drives.
Status read_elf_segments(DataReader& reader) {
  constexpr std::uint32_t kArmMachine = 40;
  constexpr std::uint32_t kLoadSegment = 1;
  constexpr std::size_t kHeaderBytes = 52;
  constexpr std::size_t kProgramHeaderBytes = 32;
  std::array<std::uint8_t, kHeaderBytes> header{};
  if (!read_at(reader.file.get(), 0, header.data(), header.size())) return command_error("ELF header cut short");
  if (header[4] != 1 || header[5] != 1) return command_error("not a 32-bit little-endian ELF file");
  if (little16(&header[18]) != kArmMachine) return command_error("not an ELF file for ARM");
  const std::uint32_t table = little32(&header[28]);
  const std::uint32_t entry_size = little16(&header[42]);
  const std::uint32_t count = little16(&header[44]);
  if (count > 0 && entry_size < kProgramHeaderBytes) return command_error("damaged ELF program header table");
  for (std::uint32_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, kProgramHeaderBytes> entry{};
    const std::uint64_t at = std::uint64_t{table} + std::uint64_t{i} * entry_size;
    if (at + entry.size() > reader.size || !read_at(reader.file.get(), at, entry.data(), entry.size())) {
      return command_error("ELF program header table cut short");
    }
    ElfSegment segment{little32(&entry[12]), little32(&entry[4]), little32(&entry[16])};
    if (little32(&entry[0]) != kLoadSegment || segment.size == 0) continue;
    if (std::uint64_t{segment.offset} + segment.size > reader.size) {
      char text[96];
      std::snprintf(text, sizeof text, "ELF segment for 0x%08lX lies beyond the end of the file",
                    static_cast<unsigned long>(segment.address));
      return command_error(text);
    }
    reader.segments.push_back(segment);
  }
  if (reader.segments.empty()) return command_error("ELF file holds no loadable data");
  return Status::ok();
}

// Like refill_hex for an ELF file: the next piece of the current segment.
void refill_elf(DataReader& reader, std::uint32_t& current, std::uint32_t& address, std::size_t delivered) {
  while (reader.available == 0 && reader.segment < reader.segments.size()) {
    const ElfSegment& segment = reader.segments[reader.segment];
    if (reader.segment_done == segment.size) {
      ++reader.segment;
      reader.segment_done = 0;
      continue;
    }
    const std::uint32_t target = segment.address + reader.segment_done;
    if (target != current) {
      if (delivered > 0) return;
      current = target;
      address = target;
    }
    const std::size_t piece = std::min<std::size_t>(reader.buffer.size(), segment.size - reader.segment_done);
    if (!read_at(reader.file.get(), std::uint64_t{segment.offset} + reader.segment_done, reader.buffer.data(), piece)) {
      reader.segment = reader.segments.size();  // the file changed under us: the data ends here
      return;
    }
    reader.next = 0;
    reader.available = piece;
    reader.segment_done += static_cast<std::uint32_t>(piece);
  }
}

// An address as messages show it: 0x and at least eight hex digits.
std::string hex_address(std::uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(address));
  return text;
}

// Whether the file, after any CR / LF, begins with a colon and a hex digit:
// it is meant as Intel HEX, sound or not.
bool looks_like_hex(std::FILE* file) {
  int c = std::getc(file);
  while (c == '\r' || c == '\n') c = std::getc(file);
  return c == ':' && hex_digit(std::getc(file)) >= 0;
}

// Fills the buffer with the next data record at or after `current`. Returns with
// the buffer empty at the end of the data, or when a record belongs elsewhere
// and bytes were already delivered in this call (the record is then held back).
void refill_hex(DataReader& reader, std::uint32_t& current, std::uint32_t& address, std::size_t delivered) {
  while (!reader.at_end && reader.available == 0) {
    std::uint32_t target = 0;
    std::size_t length = 0;
    if (reader.held) {
      target = reader.held_address;
      length = reader.held_length;
      reader.held = false;
    } else {
      HexRecord record;
      if (read_record(reader.file.get(), record, reader.buffer.data(), nullptr) != RecordStatus::Ok ||
          !address_record_sound(record)) {
        reader.at_end = true;
        break;
      }
      const std::uint8_t* d = reader.buffer.data();
      switch (record.type) {
        case 0: break;
        case 1: reader.at_end = true; continue;
        case 2: reader.base_address = static_cast<std::uint32_t>((d[0] << 8) | d[1]) << 4; continue;
        case 4: reader.base_address = static_cast<std::uint32_t>((d[0] << 8) | d[1]) << 16; continue;
        default:  // start addresses and unknown types carry no data
          continue;
      }
      if (record.length == 0) continue;
      target = reader.base_address + record.address;
      length = record.length;
    }
    if (target != current) {
      if (delivered > 0) {
        reader.held = true;
        reader.held_address = target;
        reader.held_length = length;
        return;
      }
      current = target;
      address = target;
    }
    reader.next = 0;
    reader.available = length;
  }
}

}  // namespace

int read_hex_byte(std::FILE* stream) { return record_byte(stream, nullptr); }

int read_hex_record(std::FILE* stream, std::uint32_t* address, std::size_t* length, std::uint8_t* data) {
  HexRecord record;
  if (read_record(stream, record, data, nullptr) != RecordStatus::Ok) return -1;
  if (address != nullptr) *address = record.address;
  if (length != nullptr) *length = record.length;
  return record.type;
}

Expected<std::unique_ptr<DataReader>> open_data_file(const std::string& name, bool search) {
  const std::string failed = "Failed to open " + name;
  auto reader = std::make_unique<DataReader>();
  reader->path = search && name.starts_with("./") ? name.substr(2) : name;
  if (reader->path.size() >= kPathSize) return command_error(failed);
  if (search && locate_file(reader->path, kPathSize) != 0) return command_error(failed);
  // Looked at before the open: opening a pipe waits for a writer.
  std::error_code error;
  const auto status = std::filesystem::status(reader->path, error);
  if (error || std::filesystem::is_directory(status)) return command_error(failed);
  if (!std::filesystem::is_regular_file(status)) {
    return command_error(name + " is not a regular file; only files are read as data");
  }
  reader->file = open_unless_directory(reader->path, "rb");
  if (!reader->file) return command_error(failed);
  reader->size = std::filesystem::file_size(reader->path, error);
  if (error) return command_error(failed);
  if (reader->size == 0) return command_error(name + " is empty; nothing to write");

  std::array<std::uint8_t, 4> magic{};
  if (read_at(reader->file.get(), 0, magic.data(), magic.size()) && magic[0] == 0x7F && magic[1] == 'E' &&
      magic[2] == 'L' && magic[3] == 'F') {
    reader->format = DataFormat::Elf;
    if (Status read = read_elf_segments(*reader); !read) return command_error(name + ": " + read.error().message);
  } else {
    std::rewind(reader->file.get());
    reader->format = looks_like_hex(reader->file.get()) ? DataFormat::Hex : DataFormat::Binary;
  }
  rewind_reader(*reader);
  return Expected<std::unique_ptr<DataReader>>(std::move(reader));
}

std::unique_ptr<DataReader> data_reader_open(const std::string& name) {
  Expected<std::unique_ptr<DataReader>> opened = open_data_file(name, true);
  if (!opened) return nullptr;
  return std::move(*opened);
}

std::size_t data_reader_read(DataReader& reader, std::uint32_t& address, std::uint8_t* destination,
                             std::size_t count_wanted) {
  std::size_t delivered = 0;
  std::uint32_t current = address;
  while (count_wanted > 0) {
    if (reader.available == 0) {
      if (reader.format == DataFormat::Hex) {
        refill_hex(reader, current, address, delivered);
      } else if (reader.format == DataFormat::Elf) {
        refill_elf(reader, current, address, delivered);
      } else {
        reader.next = 0;
        reader.available = std::fread(reader.buffer.data(), 1, reader.buffer.size(), reader.file.get());
      }
    }
    if (reader.available == 0) break;

    std::size_t k = std::min(reader.available, count_wanted);
    std::memcpy(destination, reader.buffer.data() + reader.next, k);
    reader.next += k;
    destination += k;
    reader.available -= k;
    count_wanted -= k;
    current += static_cast<std::uint32_t>(k);
    delivered += k;
  }
  return delivered;
}

int data_reader_check(DataReader& reader, int& damaged_line, std::uint32_t binary_start) {
  int result = 0;
  reader.damage.clear();
  if (reader.format == DataFormat::Binary && reader.size > 0 &&
      std::uint64_t{binary_start} + reader.size - 1 > std::uint64_t{0xFFFFFFFF}) {
    result = DATA_PAST_ADDRESS_SPACE;
  }
  for (const ElfSegment& segment : reader.segments) {
    if (std::uint64_t{segment.address} + segment.size - 1 > std::uint64_t{0xFFFFFFFF}) result = DATA_PAST_ADDRESS_SPACE;
  }
  if (reader.format == DataFormat::Hex) {
    rewind_reader(reader);
    int line = 1;
    std::uint32_t base = 0;
    for (;;) {
      HexRecord record;
      RecordStatus status = read_record(reader.file.get(), record, reader.buffer.data(), &line, &reader.damage);
      if (status == RecordStatus::End) break;
      if (status == RecordStatus::Damaged || !address_record_sound(record)) {
        if (status == RecordStatus::Ok) reader.damage = "an address record must hold 2 bytes";
        damaged_line = line;
        result = -1;
        break;
      }
      if (record.type == 1) break;  // what follows the end-of-file record is never read
      const std::uint8_t* d = reader.buffer.data();
      if (record.type == 2) base = static_cast<std::uint32_t>((d[0] << 8) | d[1]) << 4;
      if (record.type == 4) base = static_cast<std::uint32_t>((d[0] << 8) | d[1]) << 16;
      // The last byte must still have an address: nothing wraps around to 0.
      if (record.type == 0 && record.length > 0 &&
          std::uint64_t{base} + record.address + record.length - 1 > std::uint64_t{0xFFFFFFFF}) {
        damaged_line = line;
        result = DATA_PAST_ADDRESS_SPACE;
        break;
      }
    }
  }
  if (reader.file) rewind_reader(reader);
  return result;
}

Expected<std::vector<std::uint8_t>> load_placed_image(const std::string& name, std::uint32_t start, std::size_t limit,
                                                      std::uint8_t gap_fill) {
  // What load_file refuses with the caller's own words (a missing or empty file,
  // a directory) is left to it.
  std::error_code error;
  const auto status = std::filesystem::status(name, error);
  if (error || std::filesystem::is_directory(status) ||
      (std::filesystem::is_regular_file(status) && std::filesystem::file_size(name, error) == 0)) {
    return std::vector<std::uint8_t>{};
  }
  Expected<std::unique_ptr<DataReader>> opened = open_data_file(name, false);
  if (!opened) return opened.take_error();
  DataReader& reader = **opened;
  if (reader.format == DataFormat::Binary) return std::vector<std::uint8_t>{};
  int damaged_line = 0;
  const int checked = data_reader_check(reader, damaged_line);
  if (checked == -1) {
    return command_error(name + "(" + std::to_string(damaged_line) + "): damaged HEX record (" + reader.damage +
                         "), nothing written");
  }
  if (checked != 0) return command_error(name + ": data runs past address 0xFFFFFFFF, nothing written");

  std::vector<std::uint8_t> image;
  std::array<std::uint8_t, 256> chunk{};
  std::uint32_t address = start;
  while (true) {
    std::uint32_t at = address;
    const std::size_t count = data_reader_read(reader, at, chunk.data(), chunk.size());
    if (count == 0) break;
    const std::uint64_t offset = std::uint64_t{at} - start;
    if (at < start || offset + count > limit) {
      return command_error(name + ": data at " + hex_address(at) + "-" + hex_address(std::uint64_t{at} + count - 1) +
                           " lies outside " + hex_address(start) + "-" + hex_address(std::uint64_t{start} + limit - 1) +
                           ", nothing written");
    }
    if (image.size() < offset + count) image.resize(offset + count, gap_fill);
    std::copy_n(chunk.begin(), count, image.begin() + static_cast<std::ptrdiff_t>(offset));
    address = at + static_cast<std::uint32_t>(count);
  }
  if (image.empty()) return command_error(name + " holds no data; nothing written");
  return Expected<std::vector<std::uint8_t>>(std::move(image));
}

int data_reader_close(std::unique_ptr<DataReader> reader) {
  if (!reader || !reader->file) return -1;
  return std::fclose(reader->file.release());
}

}  // namespace quillox
