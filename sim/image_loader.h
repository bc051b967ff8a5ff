// Program images for the board, placed in its memory before the core starts: ELF32
// little-endian ARM executables (each PT_LOAD segment's file bytes at its physical
// address, as a debugger's load does) and Intel HEX (record types 00-05).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bus.h"

namespace qsim {

struct ImageSegment {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

struct Image {
  std::vector<ImageSegment> segments;
  bool has_entry = false;  // an ELF entry point, or a HEX start address record (03/05)
  std::uint32_t entry = 0;
};

// Parses a file's contents (format told by its first bytes). False, with `error` saying
// what is wrong, for anything malformed.
bool parse_image(const std::vector<std::uint8_t>& contents, Image& image, std::string& error);

// Writes every segment into memory. Refuses, writing nothing, an image with a byte outside
// the memory map, naming the first such address.
bool place_image(const Image& image, Bus& memory, std::string& error);

// Reads, parses and places one file. Errors start with the file name.
bool load_image_file(const std::string& path, Bus& memory, Image& image, std::string& error);

}  // namespace qsim
