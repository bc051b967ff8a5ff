// Reader for target data files: Intel HEX or raw binary, delivered in chunks
// that each belong at one run of consecutive target addresses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/files.h"

namespace quillox {

enum class DataFormat : int { Binary = 1, Hex = 2 };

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
  std::array<std::uint8_t, 256> buffer{};  // one HEX record's data or one block of a binary file
};

// Opens a data file and detects its format. A leading "./" is dropped, then the
// name is found with locate_file (size 256). A name longer than 255 characters
// is refused. Returns null when the file cannot be found or opened, or is a
// directory; writes no
// message. The file is Intel HEX exactly when, after any CR / LF characters, it
// begins with one complete and correct record (upper-case hex digits only);
// otherwise it is raw binary.
std::unique_ptr<DataReader> data_reader_open(const std::string& name);

// Delivers up to `count_wanted` bytes into `destination`; returns how many, 0
// when the file has no more data (and 0 ever after).
// `address` is the target address where the caller puts the next byte. On
// return it holds the target address of the first byte delivered: a HEX file
// changes it when its data continues elsewhere. A chunk never spans an address
// jump: it is shorter than asked only at a jump or at the end of the data. A
// binary file never changes `address`.
// Type 2 records set the base to their value x 16, type 4 records set the base
// to their value x 65536; a data record belongs at base + its offset. A HEX
// file's data ends at its end-of-file record, at the end of the file, or before
// the first damaged record (see data_reader_check).
std::size_t data_reader_read(DataReader& reader, std::uint32_t& address, std::uint8_t* destination,
                             std::size_t count_wanted);

// data_reader_check's result for a HEX data record whose bytes would run past
// address 0xFFFFFFFF (around to 0).
constexpr int DATA_PAST_ADDRESS_SPACE = -2;

// Checks a whole HEX file before any of it is used. Returns 0 when every record
// up to the end-of-file record (or the end of the file, when there is none) is
// sound; binary files are always sound. Returns DATA_PAST_ADDRESS_SPACE, and
// the record's 1-based line in `damaged_line`, for a data record that runs past
// address 0xFFFFFFFF. Returns -1 and stores in `damaged_line`
// the 1-based line of the first damaged record: a character other than a colon,
// CR or LF where a record should start, a character that is not 0-9 / A-F
// inside a record, a truncated record, a wrong checksum, or a type 2 / type 4
// record whose length is not 2. Blanks (space, tab) between a checksum and the
// line end are part of the line end. `damaged_line` is left alone when the
// result is 0. On return, damaged or not, the reader is back at the start of
// the data, as just opened.
int data_reader_check(DataReader& reader, int& damaged_line);

// Closes the file: the result of closing the stream (0 on success), or -1 when
// the reader is null or has no stream. The reader is freed in any case.
int data_reader_close(std::unique_ptr<DataReader> reader);

// Reads one record from `stream`: CR and LF before the colon are skipped, and
// blanks after the checksum up to the line end are consumed. Returns the
// record's type (0..255), or -1 when no complete and correct record could be
// read (any other character, the end of the file, a bad digit, a wrong
// checksum). Each output may be null; `data` must have room for 255 bytes.
int read_hex_record(std::FILE* stream, std::uint32_t* address, std::size_t* length, std::uint8_t* data);

// Reads two upper-case hex digits (0-9, A-F) as one byte, the first the high
// nibble. Returns 0..255, or -1 on any other character or the end of the file.
int read_hex_byte(std::FILE* stream);

}  // namespace quillox
