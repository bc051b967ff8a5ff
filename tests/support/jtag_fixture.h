#ifndef QUILLOX_TESTS_SUPPORT_JTAG_FIXTURE_H
#define QUILLOX_TESTS_SUPPORT_JTAG_FIXTURE_H

// A test fixture with the adapter opened on an in-memory port and the trace
// captured from the trace log, so tests can compare port bytes and trace text.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "jtag/memory_port.h"

class JtagFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Everything traced since the fixture started or since the last clear_trace().
  std::string trace();
  void clear_trace();
  // Forgets what the port recorded so far.
  void clear_port() { port->accesses.clear(); }

  MemoryPort* port = nullptr;

 private:
  std::string log_path_;
  std::FILE* null_stdout_ = nullptr;
  std::size_t trace_offset_ = 0;
};

#endif
