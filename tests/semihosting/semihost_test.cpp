// The host side of semihosting over a memory and a console held by the test:
// parameter blocks as a program lays them out, host files confined to the
// directory, the console streams, exit, and the vector instructions passed on.

#include "semihosting/semihost.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "semihosting/swi_catch.h"
#include "support/scratch_dir.h"

namespace quillox {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kBase = 0x40000000;
constexpr std::uint32_t kSize = 0x10000;

// RAM at kBase; anything else is not memory.
class FakeMemory : public TargetMemory {
 public:
  bool read(std::uint32_t address, std::span<std::uint8_t> into) override {
    if (!inside(address, into.size())) return false;
    if (!into.empty()) std::memcpy(into.data(), bytes_.data() + (address - kBase), into.size());
    return true;
  }
  bool write(std::uint32_t address, std::span<const std::uint8_t> from) override {
    if (!inside(address, from.size())) return false;
    if (!from.empty()) std::memcpy(bytes_.data() + (address - kBase), from.data(), from.size());
    return true;
  }
  void put_word(std::uint32_t address, std::uint32_t word) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                   static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    ASSERT_TRUE(write(address, bytes));
  }
  std::uint32_t word(std::uint32_t address) {
    std::uint8_t bytes[4] = {};
    EXPECT_TRUE(read(address, bytes));
    return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) | std::uint32_t{bytes[3]} << 24;
  }
  void put_text(std::uint32_t address, const std::string& text) {
    ASSERT_TRUE(write(address, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  }
  std::string text(std::uint32_t address, std::size_t length) {
    std::string result(length, '\0');
    EXPECT_TRUE(read(address, std::span(reinterpret_cast<std::uint8_t*>(result.data()), length)));
    return result;
  }

 private:
  static bool inside(std::uint32_t address, std::size_t length) {
    return address >= kBase && std::uint64_t{address} + length <= std::uint64_t{kBase} + kSize;
  }
  std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(kSize);
};

class RecordingConsole : public SemihostConsole {
 public:
  void write_output(std::string_view text) override { output += text; }
  void write_error(std::string_view text) override { error += text; }
  std::size_t read_input(std::span<std::uint8_t> into) override {
    std::size_t got = 0;
    while (got < into.size() && !input.empty()) {
      const char c = input.front();
      input.erase(0, 1);
      into[got++] = static_cast<std::uint8_t>(c);
      if (c == '\n') break;
    }
    return got;
  }
  std::string output, error, input;
};

// Where the test lays out names, blocks and buffers.
constexpr std::uint32_t kBlock = kBase + 0x100;
constexpr std::uint32_t kName = kBase + 0x200;
constexpr std::uint32_t kName2 = kBase + 0x300;
constexpr std::uint32_t kBuffer = kBase + 0x1000;

class SemihostTest : public ::testing::Test {
 protected:
  SemihostTest() : root_(scratch_.path() / "root") { fs::create_directory(root_); }

  Semihost& host(bool allow_system = false) {
    if (!host_)
      host_ = std::make_unique<Semihost>(SemihostSettings{root_.string(), allow_system, "prog a b"}, console_);
    return *host_;
  }
  CallResult call(std::uint32_t operation, std::vector<std::uint32_t> block) {
    for (std::size_t k = 0; k < block.size(); ++k)
      memory_.put_word(kBlock + 4 * static_cast<std::uint32_t>(k), block[k]);
    return host().call(operation, kBlock, memory_);
  }
  std::uint32_t open(const std::string& name, std::uint32_t mode) {
    memory_.put_text(kName, name);
    return call(SH_SYS_OPEN, {kName, mode, static_cast<std::uint32_t>(name.size())}).r0;
  }
  std::uint32_t last_errno() { return host().call(SH_SYS_ERRNO, 0, memory_).r0; }
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  qx_test::ScratchDir scratch_;
  fs::path root_;
  FakeMemory memory_;
  RecordingConsole console_;
  std::unique_ptr<Semihost> host_;
};

constexpr std::uint32_t kFailed = 0xFFFFFFFF;
constexpr std::uint32_t kModeRead = 1, kModeWrite = 4, kModeReadWrite = 2, kModeAppend = 8;

TEST_F(SemihostTest, PathsLeavingTheDirectoryAreRefusedAndNothingOutsideIsTouched) {
  std::ofstream(scratch_.path() / "secret") << "secret";
  fs::create_directory(root_ / "sub");
  // Symbolic links out of the directory, where the system makes them (Windows
  // may not): those cases are left out without them.
  std::error_code no_links;
  fs::create_directory_symlink(scratch_.path(), root_ / "up", no_links);
  if (!no_links) fs::create_symlink(scratch_.path() / "secret", root_ / "link", no_links);
  const bool links = !no_links;
  struct Case {
    const char* path;
    std::uint32_t mode;
  };
  for (const Case& c :
       {Case{"../secret", kModeRead}, Case{"/etc/passwd", kModeRead}, Case{"sub/../../secret", kModeRead},
        Case{"../made.txt", kModeWrite}, Case{"up/secret", kModeRead}, Case{"up/made.txt", kModeWrite},
        Case{"link", kModeRead}, Case{"link", kModeWrite}, Case{"", kModeRead}, Case{"C:secret", kModeRead}}) {
    SCOPED_TRACE(c.path);
    const std::string_view path = c.path;
    if (!links && (path.starts_with("up/") || path == "link")) continue;
    EXPECT_EQ(open(c.path, c.mode), kFailed);
    EXPECT_EQ(last_errno(), static_cast<std::uint32_t>(EACCES));
  }
  memory_.put_text(kName, "../secret");
  memory_.put_text(kName2, "moved");
  EXPECT_EQ(call(SH_SYS_REMOVE, {kName, 9}).r0, kFailed);
  EXPECT_EQ(call(SH_SYS_RENAME, {kName, 9, kName2, 5}).r0, kFailed);
  memory_.put_text(kName, "link");
  EXPECT_EQ(call(SH_SYS_RENAME, {kName2, 5, kName, 4}).r0, kFailed);  // "moved" does not exist
  EXPECT_EQ(contents(scratch_.path() / "secret"), "secret");
  EXPECT_FALSE(fs::exists(scratch_.path() / "made.txt"));
  EXPECT_FALSE(fs::exists(scratch_.path() / "moved"));
}

TEST_F(SemihostTest, FileWrittenReadBackSeekedRenamedAndRemoved) {
  fs::create_directory(root_ / "sub");
  const std::uint32_t out = open("sub/./f.txt", kModeWrite);
  ASSERT_NE(out, kFailed);
  memory_.put_text(kBuffer + 1, "hello, host");  // not word-aligned
  EXPECT_EQ(call(SH_SYS_WRITE, {out, kBuffer + 1, 11}).r0, 0u);
  EXPECT_EQ(call(SH_SYS_ISTTY, {out}).r0, 0u);
  EXPECT_EQ(call(SH_SYS_CLOSE, {out}).r0, 0u);
  EXPECT_EQ(call(SH_SYS_CLOSE, {out}).r0, kFailed);  // closed already
  EXPECT_EQ(contents(root_ / "sub" / "f.txt"), "hello, host");

  const std::uint32_t in = open("sub/f.txt", kModeReadWrite);
  ASSERT_NE(in, kFailed);
  EXPECT_EQ(call(SH_SYS_FLEN, {in}).r0, 11u);
  EXPECT_EQ(call(SH_SYS_SEEK, {in, 7}).r0, 0u);
  // Four asked, four left in the file: none missing; then 4 asked at the end: all missing.
  EXPECT_EQ(call(SH_SYS_READ, {in, kBuffer + 0x103, 8}).r0, 4u);
  EXPECT_EQ(memory_.text(kBuffer + 0x103, 4), "host");
  EXPECT_EQ(call(SH_SYS_READ, {in, kBuffer, 4}).r0, 4u);
  EXPECT_EQ(call(SH_SYS_CLOSE, {in}).r0, 0u);

  memory_.put_text(kName, "sub/f.txt");
  memory_.put_text(kName2, "g.txt");
  EXPECT_EQ(call(SH_SYS_RENAME, {kName, 9, kName2, 5}).r0, 0u);
  EXPECT_EQ(contents(root_ / "g.txt"), "hello, host");
  EXPECT_EQ(call(SH_SYS_REMOVE, {kName2, 5}).r0, 0u);
  EXPECT_FALSE(fs::exists(root_ / "g.txt"));
  EXPECT_EQ(call(SH_SYS_REMOVE, {kName2, 5}).r0, kFailed);
  EXPECT_EQ(last_errno(), static_cast<std::uint32_t>(ENOENT));
}

TEST_F(SemihostTest, ConsoleStreamsByOpenModeAndTheFeaturesFile) {
  const std::uint32_t input = open(":tt", 0);
  const std::uint32_t output = open(":tt", kModeWrite);
  const std::uint32_t error = open(":tt", kModeAppend);
  memory_.put_text(kBuffer, "out!err!");
  EXPECT_EQ(call(SH_SYS_WRITE, {output, kBuffer, 4}).r0, 0u);
  EXPECT_EQ(call(SH_SYS_WRITE, {error, kBuffer + 4, 4}).r0, 0u);
  EXPECT_EQ(call(SH_SYS_WRITE, {input, kBuffer, 4}).r0, 4u);  // nothing written to the input
  memory_.put_text(kBuffer, std::string("zero\0", 5));
  host().call(SH_SYS_WRITE0, kBuffer, memory_);
  host().call(SH_SYS_WRITEC, kBuffer + 2, memory_);
  EXPECT_EQ(console_.output, "out!zeror");
  EXPECT_EQ(console_.error, "err!");
  EXPECT_EQ(call(SH_SYS_ISTTY, {output}).r0, 1u);

  console_.input = "line one\nrest";
  EXPECT_EQ(call(SH_SYS_READ, {input, kBuffer, 64}).r0, 64u - 9);  // one line at a time
  EXPECT_EQ(memory_.text(kBuffer, 9), "line one\n");
  EXPECT_EQ(host().call(SH_SYS_READC, 0, memory_).r0, static_cast<std::uint32_t>('r'));

  EXPECT_EQ(open(":semihosting-features", kModeWrite), kFailed);
  const std::uint32_t features = open(":semihosting-features", kModeRead);
  EXPECT_EQ(call(SH_SYS_FLEN, {features}).r0, 5u);
  EXPECT_EQ(call(SH_SYS_READ, {features, kBuffer, 8}).r0, 3u);
  EXPECT_EQ(memory_.text(kBuffer, 5), std::string("SHFB\x03", 5));
}

TEST_F(SemihostTest, ExitReasonsAndStatuses) {
  const CallResult normal = host().call(SH_SYS_EXIT, EXIT_REASON_APPLICATION, memory_);
  EXPECT_TRUE(normal.exited);
  EXPECT_EQ(normal.exit_status, 0);
  EXPECT_TRUE(normal.exit_text.empty());
  const CallResult extended = call(SH_SYS_EXIT_EXTENDED, {EXIT_REASON_APPLICATION, 300});
  EXPECT_TRUE(extended.exited);
  EXPECT_EQ(extended.exit_status, 300);
  const CallResult error = host().call(SH_SYS_EXIT, 0x20023, memory_);  // a run-time error
  EXPECT_TRUE(error.exited);
  EXPECT_EQ(error.exit_status, 1);
  EXPECT_NE(error.exit_text.find("0x20023"), std::string::npos);
  EXPECT_FALSE(host().call(SH_SYS_CLOCK, 0, memory_).exited);
}

TEST_F(SemihostTest, CommandLineHeapAndTime) {
  EXPECT_EQ(call(SH_SYS_GET_CMDLINE, {kBuffer, 9}).r0, 0u);
  EXPECT_EQ(memory_.text(kBuffer, 9), std::string("prog a b\0", 9));
  EXPECT_EQ(memory_.word(kBlock + 4), 8u);
  EXPECT_EQ(call(SH_SYS_GET_CMDLINE, {kBuffer, 8}).r0, kFailed);  // no room for the end

  host().set_heap(heap_in_region(kBase, kSize));
  memory_.put_word(kBlock, kBuffer);  // R1 points at a word that points at the block
  EXPECT_EQ(host().call(SH_SYS_HEAPINFO, kBlock, memory_).r0, 0u);
  EXPECT_EQ(memory_.word(kBuffer), 0u);  // the program's own end of data
  EXPECT_EQ(memory_.word(kBuffer + 4), kBase + kSize - 0x4000);
  EXPECT_EQ(memory_.word(kBuffer + 8), kBase + kSize);
  EXPECT_EQ(memory_.word(kBuffer + 12), kBase + kSize - 0x4000);

  EXPECT_EQ(host().call(SH_SYS_TICKFREQ, 0, memory_).r0, 1000000u);
  EXPECT_EQ(host().call(SH_SYS_ELAPSED, kBuffer, memory_).r0, 0u);
  EXPECT_NE(host().call(SH_SYS_TIME, 0, memory_).r0, 0u);
  EXPECT_EQ(host().call(SH_SYS_ELAPSED, 0x10, memory_).r0, kFailed);  // not memory
  EXPECT_EQ(last_errno(), static_cast<std::uint32_t>(EFAULT));
  EXPECT_EQ(host().call(0x99, 0, memory_).r0, kFailed);
}

#ifndef _WIN32
TEST_F(SemihostTest, SystemRunsInTheDirectoryOnlyWhenAllowed) {
  const std::string command = "echo ran > made.txt";
  memory_.put_text(kName, command);
  EXPECT_EQ(call(SH_SYS_SYSTEM, {kName, static_cast<std::uint32_t>(command.size())}).r0, kFailed);
  EXPECT_EQ(last_errno(), static_cast<std::uint32_t>(EPERM));
  EXPECT_FALSE(fs::exists(root_ / "made.txt"));
  host_.reset();
  host(true);
  EXPECT_EQ(call(SH_SYS_SYSTEM, {kName, static_cast<std::uint32_t>(command.size())}).r0, 0u);
  EXPECT_EQ(contents(root_ / "made.txt"), "ran\n");
}
#endif

TEST(VectorTarget, BranchesAndLoadsIntoThePcArePassedOnOthersRefused) {
  FakeMemory memory;
  memory.put_word(kBase + 0x20, 0x40001235);  // a handler's address, low bits dropped
  EXPECT_EQ(*vector_target(0x08, 0xEA00000E, memory), 0x08u + 8 + 0x38);
  EXPECT_EQ(*vector_target(0x08, 0xEAFFFFFE, memory), 0x08u);                // B .
  EXPECT_EQ(*vector_target(kBase + 0x08, 0xE59FF010, memory), 0x40001234u);  // LDR PC, [PC, #0x10]
  EXPECT_EQ(*vector_target(kBase + 0x30, 0xE51FF018, memory), 0x40001234u);  // LDR PC, [PC, #-0x18]
  EXPECT_FALSE(vector_target(0x08, 0xE59FF010, memory).is_ok());             // the word is not memory
  EXPECT_FALSE(vector_target(0x08, 0xE1A0F00E, memory).is_ok());             // MOV PC, LR
  EXPECT_FALSE(vector_target(0x08, 0x0A00000E, memory).is_ok());             // BEQ
  EXPECT_FALSE(vector_target(0x08, 0xEB00000E, memory).is_ok());             // BL
}

}  // namespace
}  // namespace quillox
