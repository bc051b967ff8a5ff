#include "datafile/data_reader.h"

#include <algorithm>
#include <cstring>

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
  return -1;  // lower-case digits included: such a file is not taken as HEX
}

// Reads one record. End: the file ended (or held only CR / LF) before a colon.
// Damaged: anything else that is not one complete, correct record. `line`, when
// given, counts the line ends skipped before the record (CR LF counts once).
// `data` may be null, else needs room for 255 bytes.
RecordStatus read_record(std::FILE* stream, HexRecord& record, std::uint8_t* data, int* line) {
  int previous = 0;
  for (;;) {
    int c = std::getc(stream);
    if (c == EOF) return std::ferror(stream) ? RecordStatus::Damaged : RecordStatus::End;
    if (c == ':') break;
    if (c != '\r' && c != '\n') return RecordStatus::Damaged;
    if (line != nullptr && !(c == '\n' && previous == '\r')) ++*line;
    previous = c;
  }

  int header[4];
  for (int& byte : header) {
    byte = read_hex_byte(stream);
    if (byte < 0) return RecordStatus::Damaged;
  }
  unsigned sum = static_cast<unsigned>(header[0] + header[1] + header[2] + header[3]);
  record.length = static_cast<std::size_t>(header[0]);
  record.address = static_cast<std::uint32_t>(header[1] * 256 + header[2]);
  record.type = header[3];
  for (std::size_t i = 0; i < record.length; ++i) {
    int byte = read_hex_byte(stream);
    if (byte < 0) return RecordStatus::Damaged;
    if (data != nullptr) data[i] = static_cast<std::uint8_t>(byte);
    sum += static_cast<unsigned>(byte);
  }
  int checksum = read_hex_byte(stream);
  if (checksum < 0 || ((0x100 - (sum & 0xFF)) & 0xFF) != static_cast<unsigned>(checksum)) {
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

int read_hex_byte(std::FILE* stream) {
  int high = hex_digit(std::getc(stream));
  if (high < 0) return -1;
  int low = hex_digit(std::getc(stream));
  if (low < 0) return -1;
  return high * 16 + low;
}

int read_hex_record(std::FILE* stream, std::uint32_t* address, std::size_t* length, std::uint8_t* data) {
  HexRecord record;
  if (read_record(stream, record, data, nullptr) != RecordStatus::Ok) return -1;
  if (address != nullptr) *address = record.address;
  if (length != nullptr) *length = record.length;
  return record.type;
}

std::unique_ptr<DataReader> data_reader_open(const std::string& name) {
  auto reader = std::make_unique<DataReader>();
  reader->path = name.starts_with("./") ? name.substr(2) : name;
  if (reader->path.size() >= kPathSize) return nullptr;
  if (locate_file(reader->path, kPathSize) != 0) return nullptr;
  reader->file = open_unless_directory(reader->path, "rb");
  if (!reader->file) return nullptr;

  HexRecord first;
  reader->format = read_record(reader->file.get(), first, nullptr, nullptr) == RecordStatus::Ok ? DataFormat::Hex
                                                                                                : DataFormat::Binary;
  rewind_reader(*reader);
  return reader;
}

std::size_t data_reader_read(DataReader& reader, std::uint32_t& address, std::uint8_t* destination,
                             std::size_t count_wanted) {
  std::size_t delivered = 0;
  std::uint32_t current = address;
  while (count_wanted > 0) {
    if (reader.available == 0) {
      if (reader.format == DataFormat::Hex) {
        refill_hex(reader, current, address, delivered);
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

int data_reader_check(DataReader& reader, int& damaged_line) {
  int result = 0;
  if (reader.format == DataFormat::Hex) {
    rewind_reader(reader);
    int line = 1;
    std::uint32_t base = 0;
    for (;;) {
      HexRecord record;
      RecordStatus status = read_record(reader.file.get(), record, reader.buffer.data(), &line);
      if (status == RecordStatus::End) break;
      if (status == RecordStatus::Damaged || !address_record_sound(record)) {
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

int data_reader_close(std::unique_ptr<DataReader> reader) {
  if (!reader || !reader->file) return -1;
  return std::fclose(reader->file.release());
}

}  // namespace quillox
