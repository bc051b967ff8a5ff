// The reader on HEX files made by real tools: arm-none-eabi-objcopy
// (binutils-arm-none-eabi) and srec_cat (srecord). Each test runs on the
// committed files in data/ and again on files made now by data/make-hex.sh,
// which is skipped only when the tools are not installed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "datafile/data_reader.h"
#include "datafile/data_reader_test_util.h"
#include "datafile/datafile_test_support.h"

namespace quillox {

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Source { Committed, MadeNow };

class HexFromTools : public ::testing::TestWithParam<Source> {
 protected:
  void SetUp() override {
    if (GetParam() == Source::Committed) {
      dir_ = qx_test::data_dir();
      return;
    }
    if (std::system("command -v arm-none-eabi-objcopy >/dev/null 2>&1 && "
                    "command -v srec_cat >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "arm-none-eabi-objcopy or srec_cat not installed";
    }
    made_.emplace();
    std::string command =
        "sh '" + qx_test::data_dir() + "/make-hex.sh' '" + qx_test::data_dir() + "' '" + made_->path().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    dir_ = made_->path().string();
  }

  std::string file(const char* name) const { return dir_ + "/" + name; }

  std::unique_ptr<DataReader> open_sound_hex(const char* name) const {
    auto reader = data_reader_open(file(name));
    EXPECT_TRUE(reader) << name;
    if (!reader) return nullptr;
    EXPECT_EQ(reader->format, DataFormat::Hex) << name;
    int line = 0;
    EXPECT_EQ(data_reader_check(*reader, line), 0) << name << " line " << line;
    return reader;
  }

  // The tools' input: the bytes the HEX files must give back.
  static Bytes pattern(const char* name) {
    Bytes b = qx_test::read_bytes(qx_test::data_dir() + "/" + name);
    EXPECT_FALSE(b.empty()) << name;
    return b;
  }

  std::string dir_;
  std::optional<qx_test::ScratchDir> made_;
};

TEST(HexFixtures, InputsAreTheExpectedPatterns) {
  Bytes p32 = qx_test::read_bytes(qx_test::data_dir() + "/pattern-32.bin");
  Bytes p600 = qx_test::read_bytes(qx_test::data_dir() + "/pattern-600.bin");
  ASSERT_EQ(p32.size(), 32u);
  ASSERT_EQ(p600.size(), 600u);
  for (std::size_t i = 0; i < p32.size(); ++i) EXPECT_EQ(p32[i], (i * 7 + 3) & 0xFF) << i;
  for (std::size_t i = 0; i < p600.size(); ++i) EXPECT_EQ(p600[i], (i * 13 + 5) & 0xFF) << i;
}

TEST_P(HexFromTools, RecordsAt0And0x10ComeAsOneChunk) {
  auto reader = open_sound_hex("objcopy-low.hex");
  ASSERT_TRUE(reader);
  Bytes text = qx_test::read_bytes(file("objcopy-low.hex"));
  ASSERT_NE(std::string(text.begin(), text.end()).find("\r\n"), std::string::npos) << "objcopy writes CR LF line ends";

  std::uint8_t out[48];
  std::uint32_t address = 0x1234;
  ASSERT_EQ(data_reader_read(*reader, address, out, 48), 32u);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(Bytes(out, out + 32), pattern("pattern-32.bin"));
  address += 32;
  EXPECT_EQ(data_reader_read(*reader, address, out, 48), 0u);
}

TEST_P(HexFromTools, LinearAddressRecordPlacesDataAbove64K) {
  auto reader = open_sound_hex("objcopy-high.hex");
  ASSERT_TRUE(reader);
  auto chunks = qx_test::read_chunks(*reader, 0, 48);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].address, 0x40000000u);
  EXPECT_EQ(chunks[0].bytes, pattern("pattern-32.bin"));
}

TEST_P(HexFromTools, AddressJumpSplitsChunksAndLosesNothing) {
  auto reader = open_sound_hex("srec-jump.hex");
  ASSERT_TRUE(reader);
  Bytes p32 = pattern("pattern-32.bin");

  std::uint8_t out[48];
  std::uint32_t address = 0;
  ASSERT_EQ(data_reader_read(*reader, address, out, 48), 32u);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(Bytes(out, out + 32), p32);
  address += 32;
  ASSERT_EQ(data_reader_read(*reader, address, out, 48), 32u);
  EXPECT_EQ(address, 0x100u);
  EXPECT_EQ(Bytes(out, out + 32), p32);
  address += 32;
  EXPECT_EQ(data_reader_read(*reader, address, out, 48), 0u);

  // The same file in small chunks: the same memory image.
  for (std::size_t count : {1u, 7u, 31u}) {
    auto again = open_sound_hex("srec-jump.hex");
    ASSERT_TRUE(again);
    std::map<std::uint32_t, std::uint8_t> expected;
    for (std::uint32_t i = 0; i < 32; ++i) {
      expected[i] = p32[i];
      expected[0x100 + i] = p32[i];
    }
    EXPECT_EQ(qx_test::read_image(*again, 0x5000, count), expected) << count;
  }
}

TEST_P(HexFromTools, SegmentAddressRecordPlacesData) {
  Bytes text = qx_test::read_bytes(file("srec-segment.hex"));
  ASSERT_EQ(std::string(text.begin(), text.end()).rfind(":02000002", 0), 0u)
      << "the file must start with a type 2 record";
  auto reader = open_sound_hex("srec-segment.hex");
  ASSERT_TRUE(reader);
  auto chunks = qx_test::read_chunks(*reader, 0, 48);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].address, 0x10020u);
  EXPECT_EQ(chunks[0].bytes, pattern("pattern-32.bin"));
}

TEST_P(HexFromTools, DataAcross64KBoundaryInCrLfFileRunsOn) {
  // 600 bytes from 0x4000FFF8; a type 4 record moves the base to 0x40010000
  // part way through. The data is one run, so 48-byte chunks come whole.
  Bytes text = qx_test::read_bytes(file("srec-high-crlf.hex"));
  std::string s(text.begin(), text.end());
  ASSERT_NE(s.find(":020000044001"), std::string::npos) << "second type 4 record";
  ASSERT_NE(s.find("\r\n"), std::string::npos);
  auto reader = open_sound_hex("srec-high-crlf.hex");
  ASSERT_TRUE(reader);

  auto chunks = qx_test::read_chunks(*reader, 0, 48);
  ASSERT_EQ(chunks.size(), 13u);
  Bytes all;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].address, 0x4000FFF8u + 48 * i) << i;
    EXPECT_EQ(chunks[i].bytes.size(), i < 12 ? 48u : 24u) << i;
    all.insert(all.end(), chunks[i].bytes.begin(), chunks[i].bytes.end());
  }
  EXPECT_EQ(all, pattern("pattern-600.bin"));
}

TEST_P(HexFromTools, LowerCaseDigitsAreStillHex) {
  // Some tools write lower-case digits: the same file in lower case gives the same data.
  Bytes text = qx_test::read_bytes(file("objcopy-low.hex"));
  std::string lower(text.begin(), text.end());
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_NE(lower, std::string(text.begin(), text.end()));
  qx_test::ScratchDir dir;
  auto upper_reader = data_reader_open(file("objcopy-low.hex"));
  auto lower_reader = data_reader_open(dir.write("lower.hex", lower));
  ASSERT_TRUE(upper_reader);
  ASSERT_TRUE(lower_reader);
  EXPECT_EQ(lower_reader->format, DataFormat::Hex);
  int line = 0;
  EXPECT_EQ(data_reader_check(*lower_reader, line), 0);
  EXPECT_EQ(qx_test::read_image(*lower_reader, 0x200, 256), qx_test::read_image(*upper_reader, 0x200, 256));
}

INSTANTIATE_TEST_SUITE_P(, HexFromTools, ::testing::Values(Source::Committed, Source::MadeNow),
                         [](const auto& param_info) {
                           return param_info.param == Source::Committed ? "Committed" : "MadeNow";
                         });

}  // namespace

}  // namespace quillox
