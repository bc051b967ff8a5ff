#include "gdb/server.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "arm/ice.h"
#include "gdb/packet.h"
#include "support/arm_fixture.h"

namespace quillox {

namespace {

// A client whose bytes are given in advance, a chunk per receive, and which is
// gone once they are used up.
class ScriptedClient final : public GdbConnection {
 public:
  std::deque<std::string> chunks;
  std::string sent;
  // Called before each chunk is handed over, with the chunks already given.
  std::function<void(int)> before_chunk;
  int given = 0;

  bool send_all(std::string_view bytes) override {
    sent += bytes;
    return true;
  }
  ReceiveResult receive(std::string& bytes, int /*timeout_ms*/) override {
    if (chunks.empty()) return ReceiveResult::Closed;
    if (before_chunk) before_chunk(given);
    ++given;
    bytes += chunks.front();
    chunks.pop_front();
    return ReceiveResult::Data;
  }
};

std::string frame(std::string_view payload) { return gdb_frame(payload); }

class GdbServerOnFakeCore : public ArmFixture {
 protected:
  void SetUp() override {
    ArmFixture::SetUp();
    session.out.set_trace_enabled(false);
    port->recording = false;
    arm.in_debug = true;  // a stopped core: the server reads its registers first
    arm.core[15] = 0x40000010;
  }

  // What the server sent back for the bytes, once the client has gone.
  std::string serve(const std::vector<std::string>& chunks) {
    GdbServer server(session, [](const std::string&) { return 0; });
    ScriptedClient client;
    client.chunks.assign(chunks.begin(), chunks.end());
    EXPECT_FALSE(server.serve_client(client));
    return client.sent;
  }
};

// Broken or refused input gets the protocol's answer, and the server reads on:
// the packet after it is answered as usual.
TEST_F(GdbServerOnFakeCore, BadInputGetsTheProtocolsReplyAndTheServerGoesOn) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string reply;
  };
  const std::string e01 = "+" + frame("E01");
  const std::vector<Case> cases{
      {"bad checksum: asked again", "$g#00", "-"},
      {"outside the memory map", frame("m20000000,4"), e01},
      {"run past the end of RAM", frame("m4000fffc,8"), e01},
      {"no length", frame("m40000000"), e01},
      {"not hexadecimal", frame("m4000zz00,4"), e01},
      {"flash outside a vFlash sequence", frame("M80000000,4:00000000"), e01},
      {"fewer bytes than the length", frame("M40000000,4:0000"), e01},
      {"oversized", "$" + std::string(GDB_MAX_PACKET + 10, 'a') + "#00", e01},
      {"a register that is not there", frame("p30"), e01},
      {"a short register file", frame("G0011"), e01},
      {"a point kind that is not there", frame("Z9,40000000,4"), "+" + frame("")},
      {"a software breakpoint outside RAM", frame("Z0,00000100,4"), e01},
      {"a vFlash write without an address", frame("vFlashWrite:zz"), e01},
      {"an unknown packet", frame("qNothingLikeThis"), "+" + frame("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sent = serve({c.bytes, frame("?")});
    EXPECT_EQ(sent, c.reply + "+" + frame("T05thread:1;"));
  }
}

// A client that goes while the program runs leaves no software breakpoint in
// memory and no unit armed; the program runs on.
TEST_F(GdbServerOnFakeCore, AClientThatGoesLeavesNothingArmedAndTheProgramRunning) {
  arm.memory[0x40000200] = 0x12345678;
  const std::string sent =
      serve({frame("Z0,40000200,4"), frame("Z1,40000300,4"), frame("Z2,40000400,4"), frame("m40000200,4"), frame("c")});
  // Both units are taken (the software breakpoints need one); the breakpoint
  // instruction is in memory, as with OpenOCD.
  EXPECT_EQ(sent, "+" + frame("OK") + "+" + frame("OK") + "+" + frame("E01") + "+" + frame("eedeeede") + "+");
  bool armed_while_running = false;
  for (const std::string& event : arm.events) {
    if (event.rfind("ice write 0x0C 0x00000100", 0) == 0 || event.rfind("ice write 0x14 0x00000100", 0) == 0)
      armed_while_running = true;
  }
  EXPECT_TRUE(armed_while_running);
  EXPECT_EQ(arm.ice_registers[ICE_WP0_CONTROL_VALUE], 0u);
  EXPECT_EQ(arm.ice_registers[ICE_WP0_CONTROL_VALUE + 8], 0u);
  EXPECT_EQ(arm.memory[0x40000200], 0x12345678u);
  EXPECT_FALSE(arm.in_debug);
}

// A detach takes every point out and lets the program run; a kill leaves it
// stopped. Either way the server is ready for the next client.
TEST_F(GdbServerOnFakeCore, DetachRunsOnAndKillStaysStoppedBothClean) {
  for (const bool detach : {true, false}) {
    SCOPED_TRACE(detach ? "detach" : "kill");
    arm.in_debug = true;
    arm.memory[0x40000200] = 0xE1A00000;
    const std::string sent = serve({frame("Z0,40000200,4"), frame(detach ? "D" : "vKill;1")});
    EXPECT_EQ(sent, "+" + frame("OK") + "+" + frame("OK"));
    EXPECT_EQ(arm.memory[0x40000200], 0xE1A00000u);
    EXPECT_EQ(arm.ice_registers[ICE_WP0_CONTROL_VALUE], 0u);
    EXPECT_EQ(arm.ice_registers[ICE_WP0_CONTROL_VALUE + 8], 0u);
    EXPECT_EQ(arm.in_debug, !detach);
  }
}

// The interrupt byte stops the program however it arrives: in the read that
// brought the resume, split from it, or alone in a later read.
TEST_F(GdbServerOnFakeCore, TheInterruptByteIsNeverLost) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
  };
  const std::vector<Case> cases{
      {"with the continue", {frame("c") + "\x03"}},
      {"with the continue of vCont", {frame("vCont;c") + "\x03"}},
      {"with the continue's checksum", {"$c#6", "3\x03"}},
      {"with an acknowledgement", {frame("c"), "+\x03"}},
      {"alone, later", {frame("c"), "\x03"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    arm.in_debug = true;
    const std::string sent = serve(c.chunks);
    // The stop reply for an interrupt: signal 2, the thread, the PC and the CPSR.
    EXPECT_TRUE(sent.starts_with("+$T02thread:1;0f:")) << sent;
    EXPECT_EQ(sent.find('$', 2), std::string::npos) << "one reply only: " << sent;
    EXPECT_TRUE(arm.in_debug);
  }
}

// A client that announced error-message+ gets the reason as text; one that did
// not gets a numbered error.
TEST_F(GdbServerOnFakeCore, ErrorRepliesCarryTextWhenTheClientReadsIt) {
  const std::string with_text = serve(
      {frame("qSupported:multiprocess+;error-message+"), frame("m20000000,4"), frame("p30"), frame("Z0,00000100,4")});
  EXPECT_NE(with_text.find(frame("E.0x20000000+4 is outside the memory map")), std::string::npos) << with_text;
  EXPECT_NE(with_text.find(frame("E.no such register")), std::string::npos) << with_text;
  EXPECT_NE(with_text.find(frame("E.a software breakpoint needs RAM; 0x00000100 is not")), std::string::npos)
      << with_text;
  const std::string numbered = serve({frame("qSupported:multiprocess+;error-message-"), frame("m20000000,4")});
  EXPECT_TRUE(numbered.ends_with("+" + frame("E01"))) << numbered;
}

// A failing monitor command's last message is the error's text; its messages
// reach the console first.
TEST_F(GdbServerOnFakeCore, AFailedMonitorCommandSaysWhyInTheReply) {
  GdbServer server(session, [this](const std::string& line) {
    session.out.message("Unknown command %s\n", line.c_str());
    return -1;
  });
  ScriptedClient client;
  client.chunks = {frame("qSupported:error-message+"), frame("qRcmd," + hex_encode("FROB"))};
  EXPECT_FALSE(server.serve_client(client));
  EXPECT_TRUE(
      client.sent.ends_with(frame("O" + hex_encode("Unknown command FROB\n")) + frame("E.Unknown command FROB")))
      << client.sent;
}

// monitor semihosting: enable takes a watchpoint unit for the client's session
// and gives it back when the client goes; a server open to every local user
// refuses it (the program would reach the host's files).
TEST_F(GdbServerOnFakeCore, MonitorSemihostingHoldsAUnitForTheClientsSession) {
  GdbServer server(session, [](const std::string&) { return 0; });
  ScriptedClient client;
  client.chunks = {frame("qSupported:error-message+"), frame("qRcmd," + hex_encode("semihosting enable")),
                   frame("qRcmd," + hex_encode("semihosting frob"))};
  bool held = false;
  client.before_chunk = [&](int given) {
    if (given == 2)
      held = session.core.ice.holds(UnitUser::Semihosting, 0) || session.core.ice.holds(UnitUser::Semihosting, 1);
  };
  EXPECT_FALSE(server.serve_client(client));
  EXPECT_TRUE(held);
  EXPECT_NE(client.sent.find(frame("O" + hex_encode("semihosting is on; host files in .\n")) + frame("OK")),
            std::string::npos)
      << client.sent;
  EXPECT_TRUE(client.sent.ends_with(frame("E.monitor semihosting enable|disable|cmdline [words]"))) << client.sent;
  EXPECT_FALSE(session.core.ice.holder(0).has_value());
  EXPECT_FALSE(session.core.ice.holder(1).has_value());

  GdbServer open_server(session, [](const std::string&) { return 0; });
  open_server.set_open_to_other_users(true);
  ScriptedClient other;
  other.chunks = {frame("qSupported:error-message+"), frame("qRcmd," + hex_encode("semihosting enable"))};
  EXPECT_FALSE(open_server.serve_client(other));
  EXPECT_TRUE(other.sent.ends_with(frame("E.monitor semihosting refused: this GDB server is open to every local user")))
      << other.sent;
  EXPECT_FALSE(session.core.ice.holder(0).has_value());
}

// Software breakpoints at one address, of one kind or two, in any order of
// removal: memory holds a breakpoint while any is left, and gets back its own
// word once the last is gone.
TEST_F(GdbServerOnFakeCore, SoftwareBreakpointsAtOneAddressComeOutInAnyOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;          // packets; "read" reads the word back
    std::vector<bool> breakpoint_in_memory;  // at each read
  };
  const std::vector<Case> cases{
      {"Thumb then ARM, removed in that order",
       {"Z0,40000200,2", "Z0,40000200,4", "z0,40000200,2", "read", "z0,40000200,4", "read"},
       {true, false}},
      {"ARM then Thumb, removed in that order",
       {"Z0,40000200,4", "Z0,40000200,2", "z0,40000200,4", "read", "z0,40000200,2", "read"},
       {true, false}},
      {"Thumb then ARM, removed the other way",
       {"Z0,40000200,2", "Z0,40000200,4", "z0,40000200,4", "read", "z0,40000200,2", "read"},
       {true, false}},
      {"the same one twice (a packet sent again)",
       {"Z0,40000200,4", "Z0,40000200,4", "z0,40000200,4", "read"},
       {false}},
      {"a Thumb BL pair (kind 3), placed as a Thumb breakpoint",
       {"Z0,40000200,3", "read", "z0,40000200,3", "read"},
       {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    arm.in_debug = true;
    arm.memory[0x40000200] = 0x12345678;
    std::vector<std::string> chunks;
    for (const std::string& step : c.steps) chunks.push_back(frame(step == "read" ? "m40000200,4" : step));
    const std::string sent = serve(chunks);
    std::vector<bool> seen;
    for (std::size_t at = 0; (at = sent.find("$", at)) != std::string::npos; ++at) {
      const std::string payload = sent.substr(at + 1, sent.find('#', at) - at - 1);
      if (payload == "OK") continue;
      EXPECT_TRUE(payload == "78563412" || payload.find("de") != std::string::npos) << payload;
      seen.push_back(payload != "78563412");
    }
    EXPECT_EQ(seen, c.breakpoint_in_memory);
    EXPECT_EQ(arm.memory[0x40000200], 0x12345678u);
  }
}

// The core is thread 1 to GDB: the thread queries, the liveness check and
// every stop reply name it, so GDB never meets a thread it was not told of.
TEST_F(GdbServerOnFakeCore, TheCoreIsThreadOneInQueriesAndStopReplies) {
  struct Case {
    const char* packet;
    const char* reply;
  };
  const std::vector<Case> cases{
      {"qC", "QC1"}, {"qfThreadInfo", "m1"}, {"qsThreadInfo", "l"}, {"T1", "OK"},
      {"T2", "E01"}, {"Hg1", "OK"},          {"?", "T05thread:1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packet);
    EXPECT_EQ(serve({frame(c.packet)}), "+" + frame(c.reply));
  }
}

// When the board's link dies, the packet that found it gets an error reply
// and the client's session ends: nothing is answered from what was cached.
TEST_F(GdbServerOnFakeCore, ADeadLinkEndsTheClientsSessionWithAnErrorReply) {
  GdbServer server(session, [](const std::string&) { return 0; });
  ScriptedClient client;
  client.chunks = {frame("qSupported:error-message+"), frame("m40000000,4"), frame("g"), frame("?")};
  client.before_chunk = [this](int given) {
    if (given == 1) port->lose_link();
  };
  EXPECT_FALSE(server.serve_client(client));
  EXPECT_TRUE(client.sent.ends_with("+" + frame("E.the link to the board is lost"))) << client.sent;
  EXPECT_EQ(client.given, 2);
}

}  // namespace

}  // namespace quillox
