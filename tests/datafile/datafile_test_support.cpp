#include "datafile/datafile_test_support.h"

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace quillox {
namespace qx_test {

EnvGuard::EnvGuard(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name)) saved_ = old;
  test_platform::set_environment(name, value ? value->c_str() : nullptr);
}

EnvGuard::~EnvGuard() { test_platform::set_environment(name_.c_str(), saved_ ? saved_->c_str() : nullptr); }

std::vector<std::uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string data_dir() { return QX_DATAFILE_TEST_DATA; }

}  // namespace qx_test
}  // namespace quillox

#include <gtest/gtest.h>

#include "datafile/data_reader_test_util.h"

namespace quillox {

namespace qx_test {

std::vector<Chunk> read_chunks(DataReader& reader, std::uint32_t start, std::size_t count) {
  std::vector<Chunk> chunks;
  std::vector<std::uint8_t> buf(count + 8, 0xEE);
  std::uint32_t address = start;
  for (int guard = 0; guard < 100000; ++guard) {
    std::size_t n = data_reader_read(reader, address, buf.data(), count);
    EXPECT_LE(n, count);
    EXPECT_EQ(buf[count], 0xEE) << "wrote past the count wanted";
    if (n == 0) {
      EXPECT_EQ(data_reader_read(reader, address, buf.data(), count), 0u) << "data after the end";
      return chunks;
    }
    chunks.push_back({address, std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n))});
    address += static_cast<std::uint32_t>(n);
  }
  ADD_FAILURE() << "reader never ended";
  return chunks;
}

std::map<std::uint32_t, std::uint8_t> read_image(DataReader& reader, std::uint32_t start, std::size_t count) {
  std::map<std::uint32_t, std::uint8_t> image;
  for (const Chunk& chunk : read_chunks(reader, start, count)) {
    for (std::size_t i = 0; i < chunk.bytes.size(); ++i) {
      bool fresh = image.emplace(chunk.address + static_cast<std::uint32_t>(i), chunk.bytes[i]).second;
      EXPECT_TRUE(fresh) << "byte delivered twice at " << chunk.address + i;
    }
  }
  return image;
}

}  // namespace qx_test

}  // namespace quillox
