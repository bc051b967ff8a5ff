// Reader for target data files: Intel HEX, ELF or raw binary, delivered in
// chunks that each belong at one run of consecutive target addresses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/result.h"

namespace quillox {

enum class DataFormat : int { Binary = 1, Hex = 2, Elf = 3 };

// One loadable segment of an ELF file: the bytes the file holds for it (the
// part the program zeroes at start-up is not in the file and is not written).
struct ElfSegment {
  std::uint32_t address = 0;  // physical address: where the bytes belong at load time
  std::uint32_t offset = 0;   // where they are in the file
  std::uint32_t size = 0;
};

// One open data file. Created by data_reader_open, owned by the caller.
struct DataReader {
  FilePointer file;  // opened "rb": no line-end translation
  std::string path;  // the name as found by locate_file
  DataFormat format = DataFormat::Binary;
  bool at_end = false;                     // HEX: end-of-file record or an unreadable record met
  std::uint32_t base_address = 0;          // HEX: from the last type 2 (segment) or type 4 (linear) record
  std::size_t available = 0;               // bytes in buffer not yet delivered
  std::size_t next = 0;                    // index in buffer of the next byte to deliver
  bool held = false;                       // HEX: buffer holds a data record kept back at an address jump
  std::uint32_t held_address = 0;          // its target address
  std::size_t held_length = 0;             // its length
  std::array<std::uint8_t, 256> buffer{};  // one HEX record's data or one block of a binary or ELF file
  std::uint64_t size = 0;                  // the file's length in bytes
  std::vector<ElfSegment> segments;        // ELF: the loadable segments with data, in file order
  std::size_t segment = 0;                 // ELF: the segment being delivered
  std::uint32_t segment_done = 0;          // ELF: its bytes delivered so far
  std::string damage;                      // what data_reader_check found wrong, empty when sound
};

// Opens a data file and detects its format; the failure's message is the one
// line to show. The name is found with locate_file (size 256, a leading "./"
// dropped) when `search` is set, else opened as given. Refused: a name that is
// not found or cannot be opened ("Failed to open NAME"), a name longer than
// 255 characters, a file that is not a regular file (a pipe, a device such as
// /dev/zero: it may never end, or block the open), an empty file, and an ELF
// file that is not 32-bit little-endian ARM, has a damaged header, or holds no
// loadable data. Formats: ELF when it begins with the ELF magic; Intel HEX
// when, after any CR / LF characters, it begins with a colon and a hex digit
// (a damaged record is then found by data_reader_check, never read as
// binary); otherwise raw binary.
Expected<std::unique_ptr<DataReader>> open_data_file(const std::string& name, bool search = true);

// open_data_file with the search, as a pointer: null for any failure. Writes
// no message.
std::unique_ptr<DataReader> data_reader_open(const std::string& name);

// Delivers up to `count_wanted` bytes into `destination`; returns how many, 0
// when the file has no more data (and 0 ever after).
// `address` is the target address where the caller puts the next byte. On
// return it holds the target address of the first byte delivered: a HEX file
// changes it when its data continues elsewhere. A chunk never spans an address
// jump: it is shorter than asked only at a jump or at the end of the data. A
// binary file never changes `address`; an ELF file's segments come at their
// physical addresses, in the file's order.
// Type 2 records set the base to their value x 16, type 4 records set the base
// to their value x 65536; a data record belongs at base + its offset. A HEX
// file's data ends at its end-of-file record, at the end of the file, or before
// the first damaged record (see data_reader_check).
std::size_t data_reader_read(DataReader& reader, std::uint32_t& address, std::uint8_t* destination,
                             std::size_t count_wanted);

// data_reader_check's result for data whose bytes would run past address
// 0xFFFFFFFF (around to 0): a HEX data record, an ELF segment, or a binary file
// written from the start address given.
constexpr int DATA_PAST_ADDRESS_SPACE = -2;

// Checks a whole file before any of it is used. Returns 0 when every HEX record
// up to the end-of-file record (or the end of the file, when there is none) is
// sound; ELF segments were checked when the file was opened. Returns
// DATA_PAST_ADDRESS_SPACE, and for HEX the record's 1-based line in
// `damaged_line`, for data that runs past address 0xFFFFFFFF (a binary file
// from `binary_start` on). Returns -1, stores in `damaged_line` the 1-based
// line of the first damaged HEX record and says what is wrong in
// `reader.damage`: a character other than a colon, CR or LF where a record
// should start, a character that is not a hex digit inside a record, a
// truncated record, a wrong checksum, or a type 2 / type 4 record whose length
// is not 2. Blanks (space, tab) between a checksum and the line end are part of
// the line end. `damaged_line` is left alone when the result is 0. On return,
// damaged or not, the reader is back at the start of the data, as just opened.
int data_reader_check(DataReader& reader, int& damaged_line, std::uint32_t binary_start = 0);

// The bytes a file puts into target memory from `start` on, for a command that
// writes one run of bytes (the flash commands). The file is opened as named
// (no search). A binary file is its bytes; HEX records and ELF segments are
// placed at their addresses relative to `start`, gaps filled with `gap_fill`,
// and refused with the addresses when any byte lies outside `start` ..
// `start` + `limit` - 1. A file that is not a regular file is refused.
// Failures have the message to show. A binary file, and one that load_file
// refuses in the caller's own words (missing, empty, a directory), give an
// empty result and no error: the caller reads it with load_file.
Expected<std::vector<std::uint8_t>> load_placed_image(const std::string& name, std::uint32_t start, std::size_t limit,
                                                      std::uint8_t gap_fill);

// Closes the file: the result of closing the stream (0 on success), or -1 when
// the reader is null or has no stream. The reader is freed in any case.
int data_reader_close(std::unique_ptr<DataReader> reader);

// Reads one record from `stream`: CR and LF before the colon are skipped, and
// blanks after the checksum up to the line end are consumed. Returns the
// record's type (0..255), or -1 when no complete and correct record could be
// read (any other character, the end of the file, a bad digit, a wrong
// checksum). Each output may be null; `data` must have room for 255 bytes.
int read_hex_record(std::FILE* stream, std::uint32_t* address, std::size_t* length, std::uint8_t* data);

// Reads two hex digits (0-9, A-F, a-f) as one byte, the first the high nibble.
// Returns 0..255, or -1 on any other character or the end of the file.
int read_hex_byte(std::FILE* stream);

}  // namespace quillox
