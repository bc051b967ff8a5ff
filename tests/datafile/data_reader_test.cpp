#include "datafile/data_reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "datafile/data_reader_test_util.h"
#include "datafile/datafile_test_support.h"

namespace quillox {

namespace fs = std::filesystem;
using qx_test::CwdGuard;
using qx_test::EnvGuard;
using qx_test::ScratchDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One Intel HEX record with its checksum (two's complement of the byte sum).
std::string rec(int type, unsigned address, const Bytes& data) {
  Bytes all{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(type)};
  all.insert(all.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (auto b : all) sum += b;
  all.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
  std::string text = ":";
  char hex[3];
  for (auto b : all) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
  }
  return text;
}

Bytes run(std::uint8_t first, std::size_t n) {
  Bytes b;
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(first + i));
  return b;
}

const std::string kEof = rec(1, 0, {});

std::unique_ptr<DataReader> open_text(const ScratchDir& dir, const std::string& text) {
  return data_reader_open(dir.write("data.hex", text));
}

TEST(DataReaderFormat, HexWhenTheFileBeginsWithAColonAndAHexDigit) {
  const std::string good = rec(0, 0, {0xAB, 0xCD, 0x01, 0x02});
  std::string lower = good;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  ASSERT_NE(lower, good);
  std::string bad_sum = good;
  bad_sum.back() = bad_sum.back() == '0' ? '1' : '0';

  struct Case {
    const char* what;
    std::string text;
    DataFormat format;
  } cases[] = {
      {"record first", good + "\n" + kEof + "\n", DataFormat::Hex},
      {"line ends first", "\r\n\n" + good + "\n", DataFormat::Hex},
      {"record and trailing blanks", good + "  \t\n", DataFormat::Hex},
      // Meant as HEX: damage is found by the check, never read as binary.
      {"lower-case digits", lower + "\n" + kEof + "\n", DataFormat::Hex},
      {"wrong checksum in first record", bad_sum + "\n" + kEof + "\n", DataFormat::Hex},
      {"truncated first record", good.substr(0, 9), DataFormat::Hex},
      {"blank before the colon", " " + good + "\n", DataFormat::Binary},
      {"colon and no hex digit", ":G0\n", DataFormat::Binary},
      {"ELF magic of the wrong kind",
       "\x7f"
       "ELx",
       DataFormat::Binary},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    auto reader = open_text(dir, c.text);
    ASSERT_TRUE(reader) << c.what;
    EXPECT_EQ(reader->format, c.format) << c.what;
    // A binary file delivers its bytes as they are, from the caller's address.
    if (c.format == DataFormat::Binary) {
      std::map<std::uint32_t, std::uint8_t> image = qx_test::read_image(*reader, 0x300, 48);
      Bytes got;
      for (auto [a, b] : image) got.push_back(b);
      EXPECT_EQ(got, Bytes(c.text.begin(), c.text.end())) << c.what;
      if (!c.text.empty()) {
        EXPECT_EQ(image.begin()->first, 0x300u) << c.what;
      }
    }
  }
}

TEST(DataReaderOpen, WhatIsNoDataIsRefusedWithItsReason) {
  ScratchDir dir;
  const std::string empty = dir.write("empty.bin", "");
  struct Case {
    std::string name;
    std::string message;
  };
  std::vector<Case> cases = {
      {empty, empty + " is empty; nothing to write"},
      {"qx-missing.bin", "Failed to open qx-missing.bin"},
      {dir.path().string(), "Failed to open " + dir.path().string()},
  };
#ifndef _WIN32
  // A pipe would block the open; a device never ends.
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, fifo + " is not a regular file; only files are read as data"});
  cases.push_back({"/dev/zero", "/dev/zero is not a regular file; only files are read as data"});
#endif
  for (const Case& c : cases) {
    Expected<std::unique_ptr<DataReader>> opened = open_data_file(c.name);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().message, c.message);
    EXPECT_FALSE(data_reader_open(c.name)) << c.name;
  }
}

// A small ELF32 little-endian file: the header, one program header per
// segment, then the segments' file bytes in order.
struct ElfPart {
  std::uint32_t type;  // 1 = PT_LOAD
  std::uint32_t physical;
  Bytes bytes;
  std::uint32_t memory_size = 0;  // 0: as many as the file holds
};

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes elf_file(const std::vector<ElfPart>& parts, std::uint16_t machine = 40, std::uint8_t elf_class = 1) {
  Bytes b(52 + 32 * parts.size(), 0);
  b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = elf_class, b[5] = 1, b[6] = 1;
  b[16] = 2;  // executable
  b[18] = static_cast<std::uint8_t>(machine), b[19] = static_cast<std::uint8_t>(machine >> 8);
  put32(b, 28, 52);  // program headers right after the header
  b[42] = 32, b[44] = static_cast<std::uint8_t>(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t h = 52 + 32 * i;
    put32(b, h, parts[i].type);
    put32(b, h + 4, static_cast<std::uint32_t>(b.size()));
    put32(b, h + 8, parts[i].physical + 0x1000);  // the virtual address differs: never used
    put32(b, h + 12, parts[i].physical);
    put32(b, h + 16, static_cast<std::uint32_t>(parts[i].bytes.size()));
    put32(b, h + 20,
          parts[i].memory_size != 0 ? parts[i].memory_size : static_cast<std::uint32_t>(parts[i].bytes.size()));
    b.insert(b.end(), parts[i].bytes.begin(), parts[i].bytes.end());
  }
  return b;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(DataReaderElf, LoadableSegmentsComeAtTheirPhysicalAddresses) {
  ScratchDir dir;
  const Bytes elf = elf_file({
      {1, 0x40000000, run(0x10, 300)},  // longer than one buffer
      {4, 0x50000000, run(0xEE, 8)},    // a note: never loaded
      {1, 0x40000200, {}, 64},          // zero-filled at start-up: nothing in the file
      {1, 0x40000400, run(0x80, 6)},
  });
  auto reader = data_reader_open(dir.write("prog.elf", text_of(elf)));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->format, DataFormat::Elf);
  int line = 0;
  EXPECT_EQ(data_reader_check(*reader, line), 0);
  auto chunks = qx_test::read_chunks(*reader, 0x1234, 48);
  std::map<std::uint32_t, Bytes> runs;
  std::uint32_t run_start = 0;
  for (const auto& chunk : chunks) {
    if (runs.empty() || chunk.address != run_start + runs[run_start].size()) run_start = chunk.address;
    runs[run_start].insert(runs[run_start].end(), chunk.bytes.begin(), chunk.bytes.end());
  }
  EXPECT_EQ(runs, (std::map<std::uint32_t, Bytes>{{0x40000000, run(0x10, 300)}, {0x40000400, run(0x80, 6)}}));
}

TEST(DataReaderElf, FilesThatDoNotFitAreRefusedWithTheReason) {
  ScratchDir dir;
  Bytes cut = elf_file({{1, 0x40000000, run(0, 16)}});
  cut.resize(cut.size() - 4);
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"64-bit", elf_file({{1, 0, run(0, 4)}}, 40, 2), "not a 32-bit little-endian ELF file"},
      {"not ARM", elf_file({{1, 0, run(0, 4)}}, 3), "not an ELF file for ARM"},
      {"nothing to load", elf_file({{4, 0, run(0, 4)}, {1, 0x40000000, {}, 16}}), "ELF file holds no loadable data"},
      {"segment cut short", cut, "ELF segment for 0x40000000 lies beyond the end of the file"},
      {"header cut short", Bytes{0x7F, 'E', 'L', 'F', 1, 1}, "ELF header cut short"},
  };
  for (const Case& c : cases) {
    const std::string name = dir.write("bad.elf", text_of(c.file));
    Expected<std::unique_ptr<DataReader>> opened = open_data_file(name);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error().message, name + ": " + c.message) << c.what;
  }
  // A segment whose bytes would run past 0xFFFFFFFF.
  auto high = data_reader_open(dir.write("high.elf", text_of(elf_file({{1, 0xFFFFFFF0, run(0, 32)}}))));
  ASSERT_TRUE(high);
  int line = 0;
  EXPECT_EQ(data_reader_check(*high, line), DATA_PAST_ADDRESS_SPACE);
}

TEST(LoadPlacedImage, HexAndElfDataIsPlacedFromTheStartAndMustFit) {
  ScratchDir dir;
  const std::string elf = dir.write("two.elf", text_of(elf_file({{1, 0x1004, run(1, 3)}, {1, 0x1010, run(9, 2)}})));
  const std::string hex = dir.write("two.hex", rec(0, 0x1008, {0xAA, 0xBB}) + "\n" + kEof + "\n");
  const std::string bin = dir.write("raw.bin", "raw");

  // Gaps (and the lead-in from the start) take the fill byte.
  Expected<Bytes> placed = load_placed_image(elf, 0x1000, 64, 0xFF);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed,
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 9, 10}));
  placed = load_placed_image(hex, 0x1008, 2, 0xFF);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, (Bytes{0xAA, 0xBB}));
  // A binary file is the caller's to read, as are files load_file refuses in its own words.
  for (const std::string& name : {bin, std::string("qx-missing.bin"), dir.write("empty.bin", "")}) {
    placed = load_placed_image(name, 0x1000, 64, 0xFF);
    ASSERT_TRUE(placed) << name;
    EXPECT_TRUE(placed->empty()) << name;
  }

  // The name as the program is given it (the platform's own separators).
  const std::string bad_hex = dir.write("bad.hex", ":0400000001020304FF\n");
  struct Case {
    std::string name;
    std::uint32_t start;
    std::size_t limit;
    std::string message;
  };
  for (const Case& c : {
           Case{elf, 0x1008, 64,
                elf + ": data at 0x00001004-0x00001006 lies outside 0x00001008-0x00001047, nothing written"},
           Case{elf, 0x1000, 0x11,
                elf + ": data at 0x00001010-0x00001011 lies outside 0x00001000-0x00001010, nothing written"},
           Case{hex, 0, 0x1000,
                hex + ": data at 0x00001008-0x00001009 lies outside 0x00000000-0x00000FFF, nothing written"},
           Case{bad_hex, 0, 64,
                bad_hex + "(1): damaged HEX record (checksum 0xFF, the record's bytes give 0xF2), nothing written"},
#ifndef _WIN32
           Case{"/dev/zero", 0, 64, "/dev/zero is not a regular file; only files are read as data"},
#endif
       }) {
    placed = load_placed_image(c.name, c.start, c.limit, 0xFF);
    ASSERT_FALSE(placed) << c.message;
    EXPECT_EQ(placed.error().message, c.message);
  }
}

TEST(DataReaderRead, BinaryFileComesInFullChunksAndKeepsTheAddress) {
  Bytes file = qx_test::read_bytes(qx_test::data_dir() + "/pattern-600.bin");
  ASSERT_EQ(file.size(), 600u);
  auto reader = data_reader_open(qx_test::data_dir() + "/pattern-600.bin");
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->format, DataFormat::Binary);

  std::vector<qx_test::Chunk> chunks = qx_test::read_chunks(*reader, 0x1000, 48);
  ASSERT_EQ(chunks.size(), 13u);
  Bytes all;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].bytes.size(), i < 12 ? 48u : 24u) << i;
    // The reader never moves a binary file's address: it is where the caller left it.
    EXPECT_EQ(chunks[i].address, 0x1000u + 48 * i) << i;
    all.insert(all.end(), chunks[i].bytes.begin(), chunks[i].bytes.end());
  }
  EXPECT_EQ(all, file);
}

TEST(DataReaderRead, HeldBackRecordKeepsItsAddressAcrossABaseChange) {
  // 16 bytes at 0x0000, then a type 4 record moving the base to 0x00010000 and
  // 16 bytes at offset 0: the second record is held back at the jump and must
  // come at 0x10000, even if the caller does not move its address there itself.
  ScratchDir dir;
  auto reader = open_text(dir, rec(0, 0, run(0x10, 16)) + "\n" + rec(4, 0, {0x00, 0x01}) + "\n" +
                                   rec(0, 0, run(0x40, 16)) + "\n" + kEof + "\n");
  ASSERT_TRUE(reader);
  std::uint8_t out[48];
  std::uint32_t address = 0x9999;
  ASSERT_EQ(data_reader_read(*reader, address, out, 48), 16u);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(Bytes(out, out + 16), run(0x10, 16));
  address = 0x10;
  ASSERT_EQ(data_reader_read(*reader, address, out, 48), 16u);
  EXPECT_EQ(address, 0x10000u);
  EXPECT_EQ(Bytes(out, out + 16), run(0x40, 16));
  EXPECT_EQ(data_reader_read(*reader, address, out, 48), 0u);
  EXPECT_EQ(data_reader_read(*reader, address, out, 48), 0u);
}

TEST(DataReaderRead, ContiguousRecordsJoinAcrossSmallAndOddChunkSizes) {
  // Records of 16, 3 and 16 bytes run on from 0x2000; a zero-length data record
  // and a start-address record in between carry nothing.
  ScratchDir dir;
  std::string text = rec(0, 0x2000, run(0, 16)) + "\n" + rec(0, 0x2010, run(16, 3)) + "\n" + rec(0, 0x7000, {}) + "\n" +
                     rec(5, 0, {0, 0, 0, 0}) + "\n" + rec(0, 0x2013, run(19, 16)) + "\n";  // no end-of-file record
  for (std::size_t count : {1u, 5u, 48u, 300u}) {
    auto reader = open_text(dir, text);
    ASSERT_TRUE(reader);
    std::vector<qx_test::Chunk> chunks = qx_test::read_chunks(*reader, 0, count);
    ASSERT_FALSE(chunks.empty());
    Bytes all;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].address, 0x2000u + all.size()) << count;
      if (i + 1 < chunks.size()) {
        EXPECT_EQ(chunks[i].bytes.size(), count) << count;
      }
      all.insert(all.end(), chunks[i].bytes.begin(), chunks[i].bytes.end());
    }
    EXPECT_EQ(all, run(0, 35)) << count;
  }
}

TEST(DataReaderRead, NothingAfterTheEndOfFileRecordIsRead) {
  ScratchDir dir;
  auto reader = open_text(dir, rec(0, 0x10, run(1, 4)) + "\n" + kEof + "\n" + rec(0, 0x14, run(9, 4)) + "\ngarbage\n");
  ASSERT_TRUE(reader);
  int line = 0;
  EXPECT_EQ(data_reader_check(*reader, line), 0);
  auto image = qx_test::read_image(*reader, 0, 48);
  EXPECT_EQ(image, (std::map<std::uint32_t, std::uint8_t>{{0x10, 1}, {0x11, 2}, {0x12, 3}, {0x13, 4}}));
}

// Damaged HEX files: the check names the first damaged line; a reader that reads
// without checking gets the data of the correct records before it.
TEST(DataReaderCheck, FindsTheFirstDamagedRecordAndRewinds) {
  const std::string r0 = rec(0, 0x0000, run(0x00, 16));
  const std::string r1 = rec(0, 0x0010, run(0x10, 16));
  const std::string r2 = rec(0, 0x0020, run(0x20, 16));
  auto with = [](std::string s, std::size_t pos, char c) {
    s[pos] = c;
    return s;
  };
  std::string r1_bad_sum = with(r1, r1.size() - 1, r1.back() == '0' ? '1' : '0');

  struct Case {
    const char* what;
    std::string text;
    int line;
    std::size_t good_bytes;  // delivered when reading without the check
    std::string reason;
  } cases[] = {
      {"bad character", r0 + "\n" + r1 + "\n" + with(r2, 12, 'G') + "\n" + kEof + "\n", 3, 32,
       "'G' is not a hex digit"},
      {"bad checksum", r0 + "\n" + r1_bad_sum + "\n" + r2 + "\n" + kEof + "\n", 2, 16,
       "checksum 0x" + r1_bad_sum.substr(r1_bad_sum.size() - 2) + ", the record's bytes give 0x" +
           r1.substr(r1.size() - 2)},
      {"truncated at the end of the file", r0 + "\n" + r1 + "\n" + r2.substr(0, 20), 3, 32, "record cut short"},
      {"truncated by the line end", r0 + "\n" + r1.substr(0, 9) + "\n" + r2 + "\n", 2, 16, "record cut short"},
      {"bad checksum in the first record", r1_bad_sum + "\n" + r2 + "\n", 1, 0, "checksum 0x"},
      {"junk line", r0 + "\n" + r1 + "\nhello\n" + r2 + "\n", 3, 32, "a record must start with ':'"},
      {"CR LF and blank lines", "\r\n" + r0 + "\r\n\r\n" + r1 + "\r\n" + with(r2, 1, 'X') + "\r\n", 5, 32,
       "'X' is not a hex digit"},
      {"lone CR line ends", r0 + "\r" + r1 + "\r\r" + with(r2, 5, '-'), 4, 32, "'-' is not a hex digit"},
      {"junk after a checksum's blanks", r0 + "  x\n" + r1 + "\n", 1, 16, "a record must start with ':'"},
      {"colon with nothing after it", r0 + "\n:\n", 2, 16, "record cut short"},
      {"type 2 record of the wrong length", r0 + "\n" + rec(2, 0, {0x10}) + "\n" + r1 + "\n", 2, 16,
       "an address record must hold 2 bytes"},
      {"type 4 record of the wrong length", r0 + "\n" + rec(4, 0, {0, 1, 2}) + "\n" + r1 + "\n", 2, 16,
       "an address record must hold 2 bytes"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    auto reader = open_text(dir, c.text);
    ASSERT_TRUE(reader) << c.what;
    ASSERT_EQ(reader->format, DataFormat::Hex) << c.what;
    int line = 0;
    EXPECT_EQ(data_reader_check(*reader, line), -1) << c.what;
    EXPECT_EQ(line, c.line) << c.what;
    EXPECT_TRUE(reader->damage.starts_with(c.reason)) << c.what << ": " << reader->damage;
    auto image = qx_test::read_image(*reader, 0x5000, 48);
    ASSERT_EQ(image.size(), c.good_bytes) << c.what;
    if (c.good_bytes == 0) continue;
    EXPECT_EQ(image.begin()->first, 0u) << c.what;
    EXPECT_EQ(image.rbegin()->first, c.good_bytes - 1) << c.what;
  }
}

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(DataReaderCheck, SoundFilesPassAndReadWholeAfterTheCheck) {
  const std::string r0 = rec(0, 0x0100, run(0x00, 8));
  const std::string r1 = rec(0, 0x0108, run(0x08, 8));
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"with end-of-file record", r0 + "\n" + r1 + "\n" + kEof + "\n"},
      {"without end-of-file record", r0 + "\n" + r1 + "\n"},
      {"lower-case digits", lower_case(r0) + "\n" + lower_case(r1) + "\n" + lower_case(kEof) + "\n"},
      {"no line end at the end", r0 + "\n" + r1},
      {"blanks after checksums", r0 + " \t \n" + r1 + "   \r\n" + kEof + " "},
      {"binary", "not a hex file at all\n:0000000000\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    auto reader = open_text(dir, c.text);
    ASSERT_TRUE(reader) << c.what;
    // Some of the data read before the check does not disturb it.
    std::uint8_t scratch[3];
    std::uint32_t address = 0;
    ASSERT_EQ(data_reader_read(*reader, address, scratch, 3), 3u) << c.what;
    int line = -7;
    EXPECT_EQ(data_reader_check(*reader, line), 0) << c.what;
    EXPECT_EQ(line, -7) << c.what;
    auto chunks = qx_test::read_chunks(*reader, 0x100, 48);
    ASSERT_EQ(chunks.size(), 1u) << c.what;
    EXPECT_EQ(chunks[0].address, 0x100u) << c.what;
    if (reader->format == DataFormat::Hex) {
      EXPECT_EQ(chunks[0].bytes, run(0, 16)) << c.what;
    } else {
      EXPECT_EQ(chunks[0].bytes, Bytes(c.text.begin(), c.text.end())) << c.what;
    }
  }
}

TEST(DataReaderOpen, NamesAreFoundOrRefused) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "work");
  fs::create_directories(dir.path() / "bin");
  dir.write("work/local.hex", rec(0, 0, run(1, 4)) + "\n");
  std::string in_path = dir.write("bin/qx-reader-in-path.bin", "abc");
  std::string longest(255, 'n');
  dir.write("work/" + longest, "x");
  CwdGuard cwd(dir.path() / "work");
  EnvGuard path("PATH", (dir.path() / "bin").string());

  for (std::string name : std::vector<std::string>{"local.hex", "./local.hex", "./" + longest}) {
    auto reader = data_reader_open(name);
    ASSERT_TRUE(reader) << name;
    EXPECT_EQ(reader->path, name.starts_with("./") ? name.substr(2) : name);
  }
  auto found = data_reader_open("qx-reader-in-path.bin");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, in_path);

  for (std::string name : std::vector<std::string>{"missing.hex", longest + "n", "./", "/qx-reader-in-path.bin"}) {
    EXPECT_FALSE(data_reader_open(name)) << name;
  }
}

TEST(DataReaderClose, ReportsTheStreamClose) {
  ScratchDir dir;
  EXPECT_EQ(data_reader_close(open_text(dir, "x")), 0);
  EXPECT_EQ(data_reader_close(nullptr), -1);
  EXPECT_EQ(data_reader_close(std::make_unique<DataReader>()), -1);
}

// The record and byte readers on their own stream.
struct StreamText {
  std::FILE* f = std::tmpfile();
  explicit StreamText(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
  }
  ~StreamText() { std::fclose(f); }
};

TEST(ReadHexByte, DigitsOfEitherCase) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"00", 0},  {"FF", 255}, {"A9", 0xA9}, {"7e", 0x7E}, {"a0", 0xA0},
               {"G0", -1}, {" 1", -1},  {"1", -1},    {"", -1}};
  for (const Case& c : cases) {
    StreamText s(c.text);
    EXPECT_EQ(read_hex_byte(s.f), c.value) << c.text;
  }
}

TEST(ReadHexRecord, StoresOutputsAndReturnsTheType) {
  StreamText s("\r\n" + rec(0, 0xBEEF, {0xDE, 0xAD}) + "\n" + rec(2, 0, {0x12, 0x34}) + "\n" + kEof + "x");
  std::uint32_t address = 0;
  std::size_t length = 99;
  std::uint8_t data[255] = {};
  ASSERT_EQ(read_hex_record(s.f, &address, &length, data), 0);
  EXPECT_EQ(address, 0xBEEFu);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(data[0], 0xDE);
  EXPECT_EQ(data[1], 0xAD);
  EXPECT_EQ(read_hex_record(s.f, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(read_hex_record(s.f, &address, &length, data), 1);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(read_hex_record(s.f, &address, &length, data), -1);
}

TEST(ReadHexRecord, FullLengthRecord) {
  Bytes data = run(0, 255);
  StreamText s(rec(0, 0xFF00, data));
  std::size_t length = 0;
  std::uint8_t out[255] = {};
  ASSERT_EQ(read_hex_record(s.f, nullptr, &length, out), 0);
  EXPECT_EQ(length, 255u);
  EXPECT_EQ(Bytes(out, out + 255), data);
}

}  // namespace

namespace {

TEST(DataReaderCheck, DataRunningPastTheLastAddressIsRefused) {
  const std::string top = rec(4, 0, {0xFF, 0xFF});
  struct Case {
    const char* what;
    std::string text;
    int result;
    int line;
  } cases[] = {
      {"ends on 0xFFFFFFFF", top + "\n" + rec(0, 0xFFF0, run(0, 16)) + "\n" + kEof + "\n", 0, -7},
      {"one byte past", top + "\n" + rec(0, 0xFFF1, run(0, 16)) + "\n" + kEof + "\n", DATA_PAST_ADDRESS_SPACE, 2},
      {"segment base cannot wrap", rec(2, 0, {0xFF, 0xFF}) + "\n" + rec(0, 0xFFF0, run(0, 16)) + "\n", 0, -7},
      {"after the end-of-file record: never read", kEof + "\n" + top + "\n" + rec(0, 0xFFF8, run(0, 16)) + "\n", 0, -7},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    auto reader = open_text(dir, c.text);
    ASSERT_TRUE(reader) << c.what;
    int line = -7;
    EXPECT_EQ(data_reader_check(*reader, line), c.result) << c.what;
    EXPECT_EQ(line, c.line) << c.what;
  }
}

}  // namespace

}  // namespace quillox
