#include "support/jtag_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace quillox {

void JtagFixture::SetUp() {
  log_path_ = (std::filesystem::temp_directory_path() /
               ("quillox-trace-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt"))
                  .string();
  ASSERT_EQ(session.out.open_log(log_path_.c_str()), 0);
  auto memory_port = std::make_unique<MemoryPort>();
  port = memory_port.get();
  ASSERT_TRUE(session.open_on(std::move(memory_port), "lpt1").is_ok());
  clear_port();
  clear_trace();
}

void JtagFixture::TearDown() {
  session.out.close_log();
  std::filesystem::remove(log_path_);
}

// The log is a text file: read as text, its line ends are "\n" on every
// platform (Windows writes them as CR LF).
std::string JtagFixture::trace() {
  session.out.flush();
  std::ifstream in(log_path_);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.substr(trace_offset_ < all.size() ? trace_offset_ : all.size());
}

void JtagFixture::clear_trace() {
  session.out.flush();
  std::ifstream in(log_path_);
  trace_offset_ = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()).size();
}

}  // namespace quillox
