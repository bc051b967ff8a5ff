#ifndef QUILLOX_TESTS_SUPPORT_JTAG_FIXTURE_H
#define QUILLOX_TESTS_SUPPORT_JTAG_FIXTURE_H

// A test fixture with a debug session opened on an in-memory port and the trace
// captured from the trace log, so tests can compare port bytes and trace text.
// The session's standard-output channel is dropped unless a test keeps it.

#include <gtest/gtest.h>

#include <string>

#include "commands/context.h"
#include "session/session.h"
#include "support/memory_port.h"

namespace quillox {

class JtagFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Everything traced since the fixture started or since the last clear_trace().
  std::string trace();
  void clear_trace();
  // Forgets what the port recorded so far.
  void clear_port() { port->accesses.clear(); }

  Session session{nullptr};
  // What command handlers receive: this session, the compare-failure flag, SAVE's input.
  CommandContext context{session};
  MemoryPort* port = nullptr;

 private:
  std::string log_path_;
  std::size_t trace_offset_ = 0;
};

}  // namespace quillox

#endif
