#include "datafile/data_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

TEST(DataReaderFormat, HexOnlyWhenTheFileBeginsWithOneCorrectRecord) {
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
      {"lower-case digit in first record", lower + "\n" + kEof + "\n", DataFormat::Binary},
      {"wrong checksum in first record", bad_sum + "\n" + kEof + "\n", DataFormat::Binary},
      {"truncated first record", good.substr(0, 9), DataFormat::Binary},
      {"blank before the colon", " " + good + "\n", DataFormat::Binary},
      {"empty", "", DataFormat::Binary},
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
  std::string r1_lower = r1;
  for (char& c : r1_lower) c = static_cast<char>(std::tolower(c));
  ASSERT_NE(r1_lower, r1);
  std::string r1_bad_sum = with(r1, r1.size() - 1, r1.back() == '0' ? '1' : '0');

  struct Case {
    const char* what;
    std::string text;
    int line;
    std::size_t good_bytes;  // delivered when reading without the check
  } cases[] = {
      {"bad character", r0 + "\n" + r1 + "\n" + with(r2, 12, 'G') + "\n" + kEof + "\n", 3, 32},
      {"bad checksum", r0 + "\n" + r1_bad_sum + "\n" + r2 + "\n" + kEof + "\n", 2, 16},
      {"truncated at the end of the file", r0 + "\n" + r1 + "\n" + r2.substr(0, 20), 3, 32},
      {"truncated by the line end", r0 + "\n" + r1.substr(0, 9) + "\n" + r2 + "\n", 2, 16},
      {"lower-case digit after the first record", r0 + "\n" + r1_lower + "\n", 2, 16},
      {"junk line", r0 + "\n" + r1 + "\nhello\n" + r2 + "\n", 3, 32},
      {"CR LF and blank lines", "\r\n" + r0 + "\r\n\r\n" + r1 + "\r\n" + with(r2, 1, 'X') + "\r\n", 5, 32},
      {"lone CR line ends", r0 + "\r" + r1 + "\r\r" + with(r2, 5, '-'), 4, 32},
      {"junk after a checksum's blanks", r0 + "  x\n" + r1 + "\n", 1, 16},
      {"colon with nothing after it", r0 + "\n:\n", 2, 16},
      {"type 2 record of the wrong length", r0 + "\n" + rec(2, 0, {0x10}) + "\n" + r1 + "\n", 2, 16},
      {"type 4 record of the wrong length", r0 + "\n" + rec(4, 0, {0, 1, 2}) + "\n" + r1 + "\n", 2, 16},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    auto reader = open_text(dir, c.text);
    ASSERT_TRUE(reader) << c.what;
    ASSERT_EQ(reader->format, DataFormat::Hex) << c.what;
    int line = 0;
    EXPECT_EQ(data_reader_check(*reader, line), -1) << c.what;
    EXPECT_EQ(line, c.line) << c.what;
    auto image = qx_test::read_image(*reader, 0x5000, 48);
    ASSERT_EQ(image.size(), c.good_bytes) << c.what;
    EXPECT_EQ(image.begin()->first, 0u) << c.what;
    EXPECT_EQ(image.rbegin()->first, c.good_bytes - 1) << c.what;
  }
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

TEST(ReadHexByte, UpperCaseDigitsOnly) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"00", 0},  {"FF", 255}, {"A9", 0xA9}, {"7e", -1}, {"a0", -1},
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
