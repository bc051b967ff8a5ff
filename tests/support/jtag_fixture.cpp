#include "support/jtag_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "frontend/output.h"
#include "jtag/adapter.h"
#include "jtag/tap.h"

void JtagFixture::SetUp() {
  null_stdout_ = std::fopen("/dev/null", "w");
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

std::string JtagFixture::trace() {
  output_flush();
  std::ifstream in(log_path_, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.substr(trace_offset_ < all.size() ? trace_offset_ : all.size());
}

void JtagFixture::clear_trace() {
  output_flush();
  std::error_code error;
  auto size = std::filesystem::file_size(log_path_, error);
  trace_offset_ = error ? 0 : static_cast<std::size_t>(size);
}
