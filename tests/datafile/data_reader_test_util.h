// Readers of whole data files for the tests, following the caller's side of the
// chunk protocol: the address advances by each chunk's length.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "datafile/data_reader.h"

namespace quillox {

namespace qx_test {

struct Chunk {
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
};

// Reads until the reader delivers 0 (and checks that it then stays at 0).
std::vector<Chunk> read_chunks(DataReader& reader, std::uint32_t start, std::size_t count);

// The same as target memory: address -> byte. A byte delivered twice for one
// address is a test failure.
std::map<std::uint32_t, std::uint8_t> read_image(DataReader& reader, std::uint32_t start, std::size_t count);

}  // namespace qx_test

}  // namespace quillox
