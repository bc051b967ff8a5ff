#include "support/fake_arm.h"

#include <cstdio>

namespace quillox {

namespace {

constexpr int kIdcode = 0xE;
constexpr int kScanN = 0x2;
constexpr int kIntest = 0xC;
constexpr int kRestart = 0x4;

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string hex2(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

}  // namespace

void FakeArm::log(const std::string& event) {
  if (!events.empty() && event == last_event_) {
    ++repeat_;
    events.back() = event + " x" + std::to_string(repeat_);
    return;
  }
  events.push_back(event);
  last_event_ = event;
  repeat_ = 1;
}

namespace {

std::uint32_t next_read(std::deque<std::uint32_t>& reads, std::uint32_t otherwise) {
  if (reads.empty()) return otherwise;
  const std::uint32_t value = reads.front();
  reads.pop_front();
  return value;
}

}  // namespace

std::uint32_t FakeArm::status() {
  if (away_reads_ > 0) {
    --away_reads_;
    return status_running | (thumb ? 0x10u : 0u);
  }
  return (in_debug ? status_in_debug : status_running) | (thumb ? 0x10u : 0u);
}

ScanBits FakeArm::capture_dr(int instruction) {
  if (instruction == kIdcode) return bits_of(idcode, 32);
  if (instruction == kScanN) return bits_of(0x1, 4);
  if (instruction != kIntest) return {0};
  if (chain_ == 2) {
    std::uint32_t value = 0;
    switch (pending_read_) {
      case 1: value = status(); break;
      case 4: value = next_read(comms_control_reads, comms_control); break;
      case 5: value = next_read(comms_data_reads, comms_data); break;
      default: value = ice_registers[pending_read_]; break;
    }
    return bits_of(value, 38);
  }
  if (chain_ == 1) {
    const auto out = bus_out.find(chain1_scans);
    const std::uint32_t word = out == bus_out.end() ? 0 : out->second;
    ScanBits bits(33, 0);
    for (int i = 0; i < 32; ++i) bits[static_cast<std::size_t>(1 + i)] = (word >> (31 - i)) & 1;
    return bits;
  }
  return {0};
}

void FakeArm::update_dr(int instruction, const ScanBits& bits) {
  in_tap_reset_ = false;
  if (instruction == kScanN) {
    chain_ = static_cast<int>(value_of(bits, 0, 4));
    log("select " + std::to_string(chain_));
    return;
  }
  if (instruction != kIntest) return;
  if (chain_ == 2 && bits.size() == 38) {
    const auto data = static_cast<std::uint32_t>(value_of(bits, 0, 32));
    const int address = static_cast<int>(value_of(bits, 32, 5));
    if (bits[37] != 0) {
      log("ice write " + hex2(address) + " " + hex(data));
      ice_registers[address] = data;
      // An armed watchpoint that matches any fetch stops a running core.
      if (address == 0x0C && data == 0x100 && !in_debug && stops_at_watchpoint) in_debug = true;
    } else {
      // The second scan of every read names register 0; only real reads are logged.
      if (address != 0) log("ice read " + hex2(address));
      pending_read_ = address;
    }
    return;
  }
  if (chain_ == 1 && bits.size() == 33) {
    std::uint32_t word = 0;
    for (int i = 0; i < 32; ++i)
      word |= static_cast<std::uint32_t>(bits[static_cast<std::size_t>(1 + i)] & 1) << (31 - i);
    inject(word, bits[0] != 0);
    ++chain1_scans;
  }
}

void FakeArm::inject(std::uint32_t word, bool breakpoint) {
  const int s = chain1_scans;
  if (away_reads_ > 0) {
    log("exec ignored");  // the core is still at system speed: no DCLK
    return;
  }
  log("exec " + hex(word) + (breakpoint ? " bp" : ""));
  const auto data = data_for_register_.find(s);
  if (data != data_for_register_.end()) {
    core[static_cast<std::size_t>(data->second)] = word;
    data_for_register_.erase(data);
    return;
  }
  if (system_speed_next_ && word != 0xE1A00000) {
    system_speed_instruction_ = word;
    system_speed_next_ = false;
    return;
  }
  if (breakpoint) system_speed_next_ = true;
  const int rn = static_cast<int>((word >> 12) & 0xF);
  if ((word & 0xFFFF0FFF) == 0xE58E0000) {
    bus_out[s + 3] = core[static_cast<std::size_t>(rn)];
  } else if ((word & 0xFFF00000) == 0xE8800000) {  // STMIA Rn, {mask}
    int slot = 0;
    for (int r = 0; r < 16; ++r) {
      if ((word >> r) & 1) bus_out[s + 3 + slot++] = core[static_cast<std::size_t>(r)];
    }
  } else if ((word & 0xFFFF0000) == 0xE89E0000) {
    int slot = 0;
    for (int r = 0; r < 16; ++r) {
      if ((word >> r) & 1) data_for_register_[s + 3 + slot++] = r;
    }
  } else if (word == 0xE10F0000) {
    core[0] = core[16];
  } else if (word == 0xE12FF000) {
    core[16] = core[0];
  } else if (word == 0x60006000) {  // Thumb STR R0, [R0]
    bus_out[s + 3] = core[0];
  } else if (word == 0x46784678) {  // Thumb MOV R0, PC
    core[0] = thumb_pc_read;
  } else if (word == 0x47784778) {  // Thumb BX PC
    thumb = false;
  } else if (word == 0xE12FFF10) {  // BX R0
    thumb = (core[0] & 1) != 0;
    thumb_entered_at_ = core[0] & ~1u;
  } else if (word == 0x48004800) {  // Thumb LDR R0, [PC, #0]
    data_for_register_[s + 3] = 0;
  }
}

void FakeArm::update_ir(int instruction) {
  in_tap_reset_ = false;
  instruction_ = instruction;
  restart_pending_ = instruction == kRestart;
}

void FakeArm::run_test_idle_clock() {
  in_tap_reset_ = false;
  if (restart_pending_) {
    restart_pending_ = false;
    if (away_reads_ > 0) {
      log("restart ignored");  // not in debug state yet
      return;
    }
    restart();
  } else if (instruction_ == kIntest && chain_ == 1) {
    ++core_clocks;
  }
}

void FakeArm::restart() {
  log("restart");
  const std::uint32_t instruction = system_speed_instruction_;
  system_speed_instruction_ = 0;
  system_speed_next_ = false;
  data_for_register_.clear();
  auto reg = [this](int r) -> std::uint32_t& { return core[static_cast<std::size_t>(r)]; };
  if (instruction != 0xEAFFFFFB && instruction != 0xE7FAE7FA && instruction != 0) {
    ++accesses;
    const auto late = late_returns.find(accesses);
    if (late != late_returns.end()) away_reads_ = late->second;
  }
  const std::uint32_t multiple = instruction & 0xFFEF0000;
  if (multiple == 0xE8AE0000) {  // LDMIA or STMIA R14!, {mask}
    const bool load = (instruction & 0x00100000) != 0;
    std::uint32_t at = reg(14);
    for (int r = 0; r < 16; ++r) {
      if (((instruction >> r) & 1) == 0) continue;
      if (load) {
        reg(r) = memory[at];
      } else {
        memory[at] = reg(r);
      }
      at += 4;
    }
    reg(14) = at;
    in_debug = returns_after_access;
    return;
  }
  switch (instruction) {
    case 0xE4901004:  // LDR R1, [R0], #4
      reg(1) = memory[reg(0)];
      reg(0) += 4;
      in_debug = returns_after_access;
      break;
    case 0xE4801004:  // STR R1, [R0], #4
      memory[reg(0)] = reg(1);
      reg(0) += 4;
      in_debug = returns_after_access;
      break;
    case 0xE88E0FFF:  // STMIA R14, {R0-R11}
      for (int r = 0; r < 12; ++r) memory[reg(14) + 4 * static_cast<std::uint32_t>(r)] = reg(r);
      in_debug = returns_after_access;
      break;
    case 0xEAFFFFFB:  // back to the program
      resumed_at = reg(15);
      resumed_in_thumb = false;
      in_debug = false;
      break;
    case 0xE7FAE7FA:  // back to the program in Thumb state
      resumed_at = thumb_entered_at_;
      resumed_in_thumb = true;
      in_debug = false;
      break;
    default:
      log("restart without a system-speed instruction");
      in_debug = false;
      break;
  }
}

void FakeArm::tap_reset() {
  instruction_ = kIdcode;
  restart_pending_ = false;
  chain_ = 3;
  if (!in_tap_reset_) log("tap reset");
  in_tap_reset_ = true;
}

void FakeArm::system_reset(bool asserted) { log(asserted ? "reset asserted" : "reset released"); }

}  // namespace quillox
