// Program images into the board's memory: ELF and Intel HEX parsing, placement in the
// memory map, and the refusals a user sees for malformed or misplaced images.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_loader.h"
#include "memory.h"

namespace qsim {
namespace {

void put16(std::vector<std::uint8_t>& data, std::size_t at, std::uint32_t value) {
  data[at] = static_cast<std::uint8_t>(value);
  data[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::vector<std::uint8_t>& data, std::size_t at, std::uint32_t value) {
  put16(data, at, value & 0xFFFF);
  put16(data, at + 2, value >> 16);
}

struct Segment {
  std::uint32_t type, paddr, vaddr;
  std::vector<std::uint8_t> bytes;
  std::uint32_t memsz;
};

// A minimal ELF32 little-endian ARM executable: header, program headers, then the data.
std::vector<std::uint8_t> make_elf(std::uint32_t entry, const std::vector<Segment>& segments) {
  std::vector<std::uint8_t> data(52 + 32 * segments.size(), 0);
  data[0] = 0x7F;
  data[1] = 'E';
  data[2] = 'L';
  data[3] = 'F';
  data[4] = 1;
  data[5] = 1;
  data[6] = 1;
  put16(data, 16, 2);   // ET_EXEC
  put16(data, 18, 40);  // EM_ARM
  put32(data, 20, 1);
  put32(data, 24, entry);
  put32(data, 28, 52);
  put16(data, 40, 52);
  put16(data, 42, 32);
  put16(data, 44, static_cast<std::uint32_t>(segments.size()));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::size_t header = 52 + 32 * i;
    put32(data, header, segments[i].type);
    put32(data, header + 4, static_cast<std::uint32_t>(data.size()));
    put32(data, header + 8, segments[i].vaddr);
    put32(data, header + 12, segments[i].paddr);
    put32(data, header + 16, static_cast<std::uint32_t>(segments[i].bytes.size()));
    put32(data, header + 20, segments[i].memsz);
    data.insert(data.end(), segments[i].bytes.begin(), segments[i].bytes.end());
  }
  return data;
}

std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

std::uint8_t ram_byte(const Memory& m, std::uint32_t address) { return m.ram[address - kRamBase]; }

TEST(ImageLoader, ElfSegmentsGoToTheirPhysicalAddresses) {
  // .text in flash; .data loaded in flash after it (paddr) but run from RAM (vaddr);
  // .bss only in memory size, left for the startup code.
  std::vector<std::uint8_t> elf = make_elf(0x40000100, {
                                                           {1, 0x00000100, 0x00000100, {1, 2, 3, 4}, 4},
                                                           {1, 0x00000104, 0x40000000, {5, 6}, 0x100},
                                                           {1, 0x40000100, 0x40000100, {7, 8}, 2},
                                                           {1, 0x80001000, 0x80001000, {9}, 1},
                                                           {4, 0x00000000, 0x00000000, {}, 0},  // PT_NOTE: ignored
                                                       });
  Image image;
  std::string error;
  ASSERT_TRUE(parse_image(elf, image, error)) << error;
  EXPECT_TRUE(image.has_entry);
  EXPECT_EQ(image.entry, 0x40000100u);
  Memory memory;
  memory.ram[0] = 0xEE;
  ASSERT_TRUE(place_image(image, memory, error)) << error;
  EXPECT_EQ(memory.read_word(0x100), 0x04030201u);
  EXPECT_EQ(memory.flash[0x104], 5);
  EXPECT_EQ(memory.flash[0x105], 6);
  EXPECT_EQ(memory.flash[0x106], 0xFF);
  EXPECT_EQ(ram_byte(memory, 0x40000000), 0xEE) << "nothing written at the virtual address";
  EXPECT_EQ(ram_byte(memory, 0x40000100), 7);
  EXPECT_EQ(memory.nor.array()[0x1000], 9);
}

TEST(ImageLoader, HexRecordsWithLinearAndSegmentAddressing) {
  std::string hex =
      ":0400000001020304F2\r\n"  // 0x00000000
      ":0200000480007A\n"        // linear base 0x80000000
      ":02001000AABB89\n"        // 0x80000010
      ":020000021000EC\n"        // segment base 0x10000 (flash)
      ":03FFFF0011223399\n"      // 0x1FFFF, then wraps to 0x10000, 0x10001
      ":0400000540000100B6\n"    // start linear address
      "\n"
      ":00000001FF\n";
  Image image;
  std::string error;
  ASSERT_TRUE(parse_image(text(hex), image, error)) << error;
  EXPECT_TRUE(image.has_entry);
  EXPECT_EQ(image.entry, 0x40000100u);
  Memory memory;
  ASSERT_TRUE(place_image(image, memory, error)) << error;
  EXPECT_EQ(memory.read_word(0), 0x04030201u);
  EXPECT_EQ(memory.nor.array()[0x10], 0xAA);
  EXPECT_EQ(memory.nor.array()[0x11], 0xBB);
  EXPECT_EQ(memory.flash[0x1FFFF], 0x11);
  EXPECT_EQ(memory.flash[0x10000], 0x22);
  EXPECT_EQ(memory.flash[0x10001], 0x33);
  EXPECT_EQ(memory.flash[0x20000], 0xFF);
}

TEST(ImageLoader, StartSegmentAddressRecordGivesCsTimes16PlusIp) {
  Image image;
  std::string error;
  ASSERT_TRUE(parse_image(text(":0400000310000100E8\n:00000001FF\n"), image, error)) << error;
  EXPECT_EQ(image.entry, 0x10100u);
}

TEST(ImageLoader, MalformedInputsAreRefusedWithTheReason) {
  std::vector<std::uint8_t> good = make_elf(0x40000000, {{1, 0x40000000, 0x40000000, {1, 2, 3, 4}, 4}});
  auto elf_with = [&](std::size_t at, std::uint8_t value) {
    std::vector<std::uint8_t> e = good;
    e[at] = value;
    return e;
  };
  std::vector<std::uint8_t> truncated_data = good;
  truncated_data.resize(good.size() - 1);
  std::vector<std::uint8_t> filesz_over_memsz = good;
  put32(filesz_over_memsz, 52 + 20, 2);
  std::vector<std::uint8_t> wraps = make_elf(0, {{1, 0xFFFFFFFE, 0, {1, 2, 3, 4}, 4}});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> contents;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "empty file"},
      {"text", text("hello\n"), "neither an ELF file nor Intel HEX"},
      {"short ELF header", std::vector<std::uint8_t>(good.begin(), good.begin() + 40), "ELF header cut short"},
      {"64-bit ELF", elf_with(4, 2), "not a 32-bit ELF"},
      {"big-endian ELF", elf_with(5, 2), "not a little-endian ELF"},
      {"relocatable object", elf_with(16, 1), "not an ELF executable"},
      {"x86 ELF", elf_with(18, 3), "not an ARM ELF"},
      {"bad program header size", elf_with(42, 40), "program header size 40"},
      {"program headers past the end", elf_with(44, 9), "program headers run past the end"},
      {"segment data past the end", truncated_data, "segment 0: data runs past the end"},
      {"file size over memory size", filesz_over_memsz, "file size larger than memory size"},
      {"segment wraps", wraps, "wraps past 0xFFFFFFFF"},
      {"nothing to load", make_elf(0, {{4, 0, 0, {1}, 1}}), "no loadable segment"},
      {"Thumb entry", make_elf(0x40000001, {{1, 0x40000000, 0x40000000, {1}, 1}}), "0x40000001 is Thumb code"},
      {"HEX bad checksum", text(":0400000001020304F3\n:00000001FF\n"), "line 1: checksum 0xF3, expected 0xF2"},
      {"HEX odd digits", text(":0400000001020304F\n"), "line 1: odd number of hex digits"},
      {"HEX not hex", text(":04000000010203G4F2\n"), "line 1: 'G4' is not a hex byte"},
      {"HEX count mismatch", text(":0500000001020304F1\n"), "line 1: byte count 5 but 4 data bytes"},
      {"HEX too short", text(":0000\n"), "line 1: record too short"},
      {"HEX line without colon", text(":00000001FF\nx\n"), "line 2: record after the end-of-file"},
      {"HEX second line without colon", text(":0400000001020304F2\n0400\n"), "line 2: does not start with ':'"},
      {"HEX no end", text(":0400000001020304F2\n"), "no end-of-file record"},
      {"HEX unknown type", text(":00000006FA\n:00000001FF\n"), "line 1: unknown record type 6"},
      {"HEX extended address length", text(":01000004807B\n:00000001FF\n"),
       "line 1: record type 04 needs 2 data bytes, has 1"},
      {"HEX data past 4 GiB", text(":02000004FFFFFC\n:04FFFE0001020304F5\n:00000001FF\n"), "runs past 0xFFFFFFFF"},
      {"HEX Thumb start", text(":0400000540000101B5\n:00000001FF\n"), "is Thumb code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image;
    std::string error;
    EXPECT_FALSE(parse_image(c.contents, image, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << "message: " << error;
  }
}

TEST(ImageLoader, ImagesOutsideTheMapAreRefusedNamingTheAddressAndNothingIsWritten) {
  struct Case {
    std::uint32_t address;
    std::size_t length;
    const char* named;
  };
  const std::vector<Case> cases = {
      {0x20000000, 4, "0x20000000"},  // no memory there
      {0x4000FFFE, 4, "0x40010000"},  // runs off the end of RAM
      {0x0003FFFF, 2, "0x00040000"},  // off the end of the internal flash
      {0x801FFFFC, 8, "0x80200000"},  // off the end of the NOR flash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    Image image;
    image.segments.push_back({0x40000000, {0x11}});
    image.segments.push_back({c.address, std::vector<std::uint8_t>(c.length, 0)});
    Memory memory;
    std::string error;
    EXPECT_FALSE(place_image(image, memory, error));
    EXPECT_EQ(error.rfind(c.named, 0), 0u) << "message: " << error;
    EXPECT_NE(error.find("outside the memory map"), std::string::npos) << error;
    EXPECT_EQ(ram_byte(memory, 0x40000000), 0) << "the good segment was not written either";
  }
}

TEST(ImageLoader, FileErrorsNameTheFile) {
  Memory memory;
  Image image;
  std::string error;
  EXPECT_FALSE(load_image_file("/nonexistent/prog.elf", memory, image, error));
  EXPECT_EQ(error, "/nonexistent/prog.elf: cannot open: No such file or directory");
  std::string dir = testing::TempDir();
  EXPECT_FALSE(load_image_file(dir, memory, image, error));
  EXPECT_NE(error.find("is a directory"), std::string::npos) << error;

  std::string path = dir + "/image_loader_test.hex";
  {
    std::ofstream out(path);
    out << ":0400000001020304F3\n:00000001FF\n";
  }
  EXPECT_FALSE(load_image_file(path, memory, image, error));
  EXPECT_EQ(error, path + ": line 1: checksum 0xF3, expected 0xF2");
  {
    std::ofstream out(path);
    out << ":0400000001020304F2\n:00000001FF\n";
  }
  EXPECT_TRUE(load_image_file(path, memory, image, error)) << error;
  EXPECT_EQ(memory.read_word(0), 0x04030201u);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace qsim
