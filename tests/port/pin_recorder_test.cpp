// The pins recorded as a VCD file: the port sees exactly what it sees without
// recording, and the file read back edge by edge, as a logic analyser's JTAG
// decoder reads it, gives the TMS, TDI and TDO of every clock.

#include "port/pin_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "session/session.h"
#include "support/memory_port.h"
#include "support/scratch_dir.h"

namespace quillox {

namespace {

// TMS, TDI and TDO at one rising TCK edge, as characters '0', '1' or 'x'.
struct Edge {
  char tms, tdi, tdo;
  bool operator==(const Edge&) const = default;
};

struct Waveform {
  std::vector<Edge> rising_edges;
  // nRESET's changes as (time, value).
  std::vector<std::pair<std::uint64_t, char>> reset;
  bool times_increase = true;
  bool header_complete = false;
};

Waveform read_vcd(const std::string& text) {
  Waveform wave;
  std::map<std::string, std::string> names;  // code -> signal
  std::map<std::string, char> value;         // signal -> value
  std::istringstream lines(text);
  std::string line;
  std::uint64_t now = 0;
  bool first_time = true;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "$var") {
      std::string type, width, code, name;
      words >> type >> width >> code >> name;
      names[code] = name;
    } else if (word == "$enddefinitions") {
      wave.header_complete = true;
    } else if (!line.empty() && line[0] == '#') {
      const std::uint64_t time = std::stoull(line.substr(1));
      if (!first_time && time <= now) wave.times_increase = false;
      first_time = false;
      now = time;
    } else if (line.size() >= 2 && (line[0] == '0' || line[0] == '1' || line[0] == 'x')) {
      const std::string& name = names[line.substr(1)];
      if (name == "TCK" && line[0] == '1' && value["TCK"] != '1') {
        wave.rising_edges.push_back({value["TMS"], value["TDI"], value.count("TDO") ? value["TDO"] : 'x'});
      }
      if (name == "nRESET") wave.reset.emplace_back(now, line[0]);
      value[name] = line[0];
    }
  }
  return wave;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The same work on a session: open (TAP reset), a captured 8-bit data scan, a
// reset pulse, one sample read at once, close.
std::uint8_t work(Session& session, MemoryPort*& port) {
  auto memory = std::make_unique<MemoryPort>();
  port = memory.get();
  // TDO of the eight shifted bits, 0x3C from bit 0 (status bit 7 clear = 1).
  for (int bit = 0; bit < 8; ++bit) port->scripted_status.push_back(((0x3C >> bit) & 1) != 0 ? 0x7F : 0xFF);
  port->scripted_status.push_back(0x7F);
  EXPECT_TRUE(session.open_on(std::move(memory), "lpt1").is_ok());
  std::uint8_t data = 0xA5;
  EXPECT_TRUE(session.tap.scan_dr(&data, &data, 8).is_ok());
  session.cable.set_reset(true);
  session.cable.flush();
  session.cable.set_reset(false);
  session.cable.clock(0);
  EXPECT_EQ(session.cable.get_tdo(), 1);
  session.close();
  return data;
}

}  // namespace

TEST(PinRecorder, ThePortSeesTheSameAndTheFileHoldsEveryClock) {
  qx_test::ScratchDir scratch;
  const std::string path = (scratch.path() / "pins.vcd").string();
  std::vector<PortAccess> plain_accesses;
  {
    Session plain{nullptr};
    MemoryPort* port = nullptr;
    EXPECT_EQ(work(plain, port), 0x3C);
    plain_accesses = port->accesses;
  }
  {
    Session recorded{nullptr};
    recorded.cable.record_pins(make_pin_waveform(std::fopen(path.c_str(), "wb")));
    MemoryPort* port = nullptr;
    EXPECT_EQ(work(recorded, port), 0x3C);
    EXPECT_EQ(port->accesses, plain_accesses);
  }

  const Waveform wave = read_vcd(read_text(path));
  EXPECT_TRUE(wave.header_complete);
  EXPECT_TRUE(wave.times_increase);
  const Edge reset_tms{'1', '0', 'x'};
  std::vector<Edge> expected(5, reset_tms);
  expected.push_back({'0', '0', 'x'});                                                   // Run-Test/Idle
  expected.insert(expected.end(), {{'1', '0', 'x'}, {'0', '0', 'x'}, {'0', '0', 'x'}});  // to Shift-DR
  // 0xA5 in, 0x3C out, from bit 0; the last bit leaves Shift-DR.
  for (int bit = 0; bit < 8; ++bit) {
    const char tdi = ((0xA5 >> bit) & 1) != 0 ? '1' : '0';
    const char tdo = ((0x3C >> bit) & 1) != 0 ? '1' : '0';
    expected.push_back({bit == 7 ? '1' : '0', tdi, tdo});
  }
  expected.push_back({'1', '1', '0'});  // Update-DR; TDI and TDO as last left
  expected.push_back({'0', '1', '1'});  // the clock whose TDO was read at once
  EXPECT_EQ(wave.rising_edges, expected);

  // The reset line: released from the first write on, then one pulse; the
  // clock and the close after it keep it released, which is no change.
  ASSERT_EQ(wave.reset.size(), 4u);
  EXPECT_EQ(wave.reset[0], (std::pair<std::uint64_t, char>{0, 'x'}));  // before the first write
  EXPECT_EQ(wave.reset[1].second, '1');
  EXPECT_EQ(wave.reset[2].second, '0');
  EXPECT_EQ(wave.reset[3].second, '1');
  EXPECT_LT(wave.reset[2].first, wave.reset[3].first);
}

}  // namespace quillox
