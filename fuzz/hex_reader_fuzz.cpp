// The data reader on any file: the format guess, the whole-file check and the
// chunked read. Sound data never lands past address 0xFFFFFFFF, a chunk never
// exceeds what was asked, and a binary file comes back byte for byte.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "datafile/data_reader.h"

using namespace quillox;

namespace {

std::string input_path() {
  return (std::filesystem::temp_directory_path() / ("quillox-fuzz-data-" + std::to_string(getpid()))).string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk size the reader is asked for.
  const std::size_t chunk = 1 + data[0] % 97;
  const std::string path = input_path();
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);
  }

  std::unique_ptr<DataReader> reader = data_reader_open(path);
  if (!reader) return 0;
  int line = 0;
  const int checked = data_reader_check(*reader, line);
  if (checked == 0) {
    std::vector<std::uint8_t> buffer(chunk);
    std::vector<std::uint8_t> delivered;
    std::uint32_t address = 0;
    for (std::size_t guard = 0; guard <= size; ++guard) {
      std::uint32_t at = address;
      const std::size_t count = data_reader_read(*reader, at, buffer.data(), chunk);
      if (count == 0) break;
      if (count > chunk) __builtin_trap();
      // A HEX or ELF file that passed the check has an address for every byte.
      if (reader->format != DataFormat::Binary && std::uint64_t{at} + count - 1 > 0xFFFFFFFFu) __builtin_trap();
      delivered.insert(delivered.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
      address = at + static_cast<std::uint32_t>(count);
    }
    if (reader->format == DataFormat::Binary && delivered != std::vector<std::uint8_t>(data + 1, data + size)) {
      __builtin_trap();
    }
  } else if (checked != -1 && checked != DATA_PAST_ADDRESS_SPACE) {
    __builtin_trap();
  }
  data_reader_close(std::move(reader));
  std::remove(path.c_str());
  return 0;
}
