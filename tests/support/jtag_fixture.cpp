#include "support/jtag_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "frontend/output.h"
#include "jtag/adapter.h"
#include "jtag/tap.h"
#include "support/test_platform.h"

void JtagFixture::SetUp() {
  null_stdout_ = std::fopen(test_platform::null_device(), "w");
  output_redirect_stdout_for_test(null_stdout_);
  log_path_ = (std::filesystem::temp_directory_path() /
               ("quillox-trace-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt"))
                  .string();
  ASSERT_EQ(log_open(log_path_.c_str()), 0);
  set_verbose_level(0);
  adapter_reset_for_test();
  select_chain(NO_CHAIN);
  auto memory_port = std::make_unique<MemoryPort>();
  port = memory_port.get();
  ASSERT_EQ(adapter_open_on(std::move(memory_port), "lpt1"), 0);
  clear_port();
  clear_trace();
}

void JtagFixture::TearDown() {
  log_close();
  output_redirect_stdout_for_test(nullptr);
  if (null_stdout_ != nullptr) std::fclose(null_stdout_);
  std::filesystem::remove(log_path_);
  adapter_reset_for_test();
  select_chain(NO_CHAIN);
}

// The log is a text file: read as text, its line ends are "\n" on every
// platform (Windows writes them as CR LF).
std::string JtagFixture::trace() {
  output_flush();
  std::ifstream in(log_path_);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.substr(trace_offset_ < all.size() ? trace_offset_ : all.size());
}

void JtagFixture::clear_trace() {
  output_flush();
  std::ifstream in(log_path_);
  trace_offset_ = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()).size();
}
