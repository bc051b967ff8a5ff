#include "gdb/server.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "gdb/packet.h"

namespace quillox {

namespace {

// How long the server waits for the client between debug status reads while
// the core runs.
constexpr int kRunPollMs = 2;
constexpr std::uint32_t kMaxMemoryRead = (GDB_MAX_PACKET - 16) / 2;

// The numbered error for clients that read no error text.
const char* const kError = "E01";
// The board has one core, which GDB sees as thread 1: every stop reply names
// it, and the thread queries answer with it, so the client's idea of the
// thread never differs from what the replies say.
const char* const kStopTrap = "T05thread:1;";

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// "addr,length" (and what follows the length, if anything, in `rest`).
bool parse_address_length(std::string_view text, std::uint32_t& address, std::uint32_t& length,
                          std::string_view& rest) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  std::size_t end = text.find_first_of(":,;", comma + 1);
  if (end == std::string_view::npos) end = text.size();
  const auto parsed_address = parse_hex_u32(text.substr(0, comma));
  const auto parsed_length = parse_hex_u32(text.substr(comma + 1, end - comma - 1));
  if (!parsed_address || !parsed_length) return false;
  address = *parsed_address;
  length = *parsed_length;
  rest = text.substr(end);
  return true;
}

// R0-R15, the CPSR and the banked registers, as the target description numbers them.
bool register_described(std::uint32_t number) {
  return number <= GDB_REG_PC || number == GDB_REG_CPSR ||
         (number >= GDB_REG_FIRST_BANKED && number - GDB_REG_FIRST_BANKED < banked_registers().size());
}

constexpr std::string_view kNoStop = "the core does not stop";

// The command a `monitor` line names, when it reads or writes the host's
// files: the command word is any abbreviation of the command's name (no other
// command's name starts like these). Empty for any other command.
std::string touches_host_files(std::string_view line) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  const std::size_t end = line.find_first_of(" \t", start);
  const std::string_view word = line.substr(start, end == std::string_view::npos ? end : end - start);
  for (const std::string_view name : {"LOAD", "SAVE", "FLASH", "KIVOFLASH", "BATCH", "UPDATE"}) {
    if (word.size() <= name.size() && equal_ignoring_case(word, name.substr(0, word.size()))) return std::string(name);
  }
  return {};
}

std::uint32_t word_from_le(const std::string& bytes) {
  std::uint32_t word = 0;
  for (std::size_t k = 0; k < 4; ++k)
    word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])) << (8 * k);
  return word;
}

}  // namespace

void GdbServer::log_refusal(const std::string& packet, const Error& error) {
  if (session_.out.verbose()) session_.out.message("gdb %s: %s\n", packet.c_str(), error.message.c_str());
}

// T, the signal, the thread, the reason when there is one to give, and the PC
// and CPSR, so the client needs no register read to show where it stopped.
std::string GdbServer::stop_reply(int signal) {
  char text[96];
  std::snprintf(text, sizeof text, "T%02xthread:1;", signal);
  std::string reply = text;
  const StopInfo& stop = target_.last_stop();
  const char* watch = nullptr;
  switch (stop.reason) {
    case StopReason::Trap: break;
    case StopReason::SoftwareBreakpoint:
      if (client_swbreak_) reply += "swbreak:;";
      break;
    case StopReason::HardwareBreakpoint:
      if (client_hwbreak_) reply += "hwbreak:;";
      break;
    case StopReason::WriteWatch: watch = "watch"; break;
    case StopReason::ReadWatch: watch = "rwatch"; break;
    case StopReason::AccessWatch: watch = "awatch"; break;
  }
  if (watch != nullptr && signal == 5) {
    std::snprintf(text, sizeof text, "%s:%08x;", watch, stop.watch_address);
    reply += text;
  }
  const RegisterCache& registers = target_.core().registers;
  std::snprintf(text, sizeof text, "%02x:", GDB_REG_PC);
  reply += text;
  reply += hex_encode_word_le(registers.regs[REG_PC]) + ";";
  std::snprintf(text, sizeof text, "%02x:", GDB_REG_CPSR);
  reply += text;
  reply += hex_encode_word_le(registers.regs[REG_CPSR]) + ";";
  return reply;
}

void GdbServer::log_packet(const char* direction, const std::string& payload) {
  Output& out = session_.out;
  if (!out.verbose()) return;
  constexpr std::size_t kShown = 60;
  std::string shown;
  for (char c : payload.substr(0, kShown)) shown.push_back(c >= 0x20 && c < 0x7F ? c : '.');
  out.message("gdb %s %s%s (%lu bytes)\n", direction, shown.c_str(), payload.size() > kShown ? "..." : "",
              static_cast<unsigned long>(payload.size()));
}

std::string GdbServer::error(std::string_view text) const {
  if (!error_text_) return kError;
  return "E." + std::string(text);
}

void GdbServer::flush_before_wait() {
  session_.cable.flush();
  session_.out.flush();
}

ReceiveResult GdbServer::take_events(GdbConnection& connection, int timeout_ms) {
  if (!pending_.empty()) return ReceiveResult::Data;
  flush_before_wait();
  std::string bytes;
  const ReceiveResult received = connection.receive(bytes, timeout_ms);
  if (received == ReceiveResult::Data) {
    std::vector<GdbEvent> events;
    reader_.feed(bytes, events);
    for (GdbEvent& event : events) pending_.push_back(std::move(event));
  }
  return received;
}

bool GdbServer::send(GdbConnection& connection, const std::string& payload) {
  log_packet("->", payload);
  last_sent_ = gdb_frame(payload);
  if (!connection.send_all(last_sent_)) gone_ = true;
  return !gone_;
}

std::string GdbServer::read_xfer(const std::string& document, const std::string& range) {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::string_view rest;
  if (!parse_address_length(range, offset, length, rest) || !rest.empty()) return error("bad offset or length");
  if (offset >= document.size()) return "l";
  const std::string part = document.substr(offset, length);
  return (offset + part.size() < document.size() ? "m" : "l") + part;
}

std::string GdbServer::monitor(const std::string& hex_command) {
  const auto line = hex_decode(hex_command);
  if (!line) return error("the command is not in hex");
  Output& out = session_.out;
  {
    // "semihosting enable|disable|cmdline ..." is the server's own command.
    std::istringstream words(*line);
    std::string first;
    std::string second;
    words >> first >> second;
    if (equal_ignoring_case(first, "semihosting")) {
      std::string rest;
      std::getline(words >> std::ws, rest);
      return semihosting_command(second, rest);
    }
  }
  if (open_to_others_) {
    const std::string word = touches_host_files(*line);
    if (!word.empty()) {
      const std::string text = "monitor " + word + " refused: this GDB server is open to every local user\n";
      out.message("%s", text.c_str());
      if (connection_ != nullptr) send(*connection_, "O" + hex_encode(text));
      return error(text.substr(0, text.size() - 1));
    }
  }
  // The command's messages and shown data are collected, then go to GDB.
  std::string text;
  int result = 0;
  {
    const OutputCapture capture(out);
    result = monitor_(*line);
    text = capture.text();
  }
  // A command that let the core run leaves it running; GDB still believes it
  // stopped, so it is stopped again now.
  if (!target_.ensure_stopped()) text += "monitor: the core does not stop\n";
  // The output goes first as console output; the final reply says how it went.
  if (!text.empty() && connection_ != nullptr) send(*connection_, "O" + hex_encode(text));
  if (result == 0) return "OK";
  // The failure's own words: the last line the command wrote.
  std::string_view reason = text;
  while (!reason.empty() && reason.back() == '\n') reason.remove_suffix(1);
  const std::size_t line_start = reason.rfind('\n');
  if (line_start != std::string_view::npos) reason.remove_prefix(line_start + 1);
  return error(reason.empty() ? "the command failed" : reason);
}

GdbServer::After GdbServer::classify(const std::string& packet, std::string& reply) {
  if (packet.empty()) return After::Reply;
  switch (packet[0]) {
    case 'c':
    case 'C':
    case 's':
    case 'S': {
      // c [addr], s [addr]; C sig[;addr], S sig[;addr]: the signal is not delivered.
      std::string_view address = std::string_view(packet).substr(1);
      if (packet[0] == 'C' || packet[0] == 'S') {
        const std::size_t semicolon = address.find(';');
        address = semicolon == std::string_view::npos ? std::string_view() : address.substr(semicolon + 1);
      }
      if (!address.empty()) {
        const auto pc = parse_hex_u32(address);
        if (!pc) {
          reply = error("bad resume address");
          return After::Reply;
        }
        target_.core().registers.regs[REG_PC] = *pc;
      }
      return (packet[0] == 's' || packet[0] == 'S') ? After::Step : After::Resume;
    }
    case 'D': return After::Detach;
    case 'k': return After::Kill;
    default: break;
  }
  if (packet == "vCont?") {
    reply = "vCont;c;C;s;S";
    return After::Reply;
  }
  if (starts_with(packet, "vCont;")) {
    // One thread: the first action decides.
    const char action = packet.size() > 6 ? packet[6] : '\0';
    if (action == 'c' || action == 'C') return After::Resume;
    if (action == 's' || action == 'S') return After::Step;
    reply = error("unsupported vCont action");
    return After::Reply;
  }
  if (starts_with(packet, "vKill")) return After::Kill;
  reply = handle(packet);
  return After::Reply;
}

std::string GdbServer::handle(const std::string& packet) {
  ArmCore& core = target_.core();
  RegisterCache& registers = core.registers;
  if (packet.empty()) return "";
  const char kind = packet[0];
  const std::string_view body = std::string_view(packet).substr(1);

  if (kind == '?') return kStopTrap;
  if (kind == 'H') return "OK";
  // Thread 1 is the core; it is alive as long as the server serves.
  if (kind == 'T') return body == "1" ? "OK" : error("no such thread");
  if (kind == 'g') {
    if (!target_.ensure_stopped()) return error(kNoStop);
    std::string reply;
    for (int n = 0; n < REGISTER_COUNT; ++n) reply += hex_encode_word_le(registers.regs[static_cast<std::size_t>(n)]);
    return reply;
  }
  if (kind == 'G') {
    const auto bytes = hex_decode(body);
    if (!bytes || bytes->size() < 4 * REGISTER_COUNT) return error("register data short or not hex");
    if (!target_.ensure_stopped()) return error(kNoStop);
    for (int n = 0; n < REGISTER_COUNT; ++n) {
      registers.regs[static_cast<std::size_t>(n)] = word_from_le(bytes->substr(static_cast<std::size_t>(4 * n), 4));
    }
    return "OK";
  }
  if (kind == 'p' || kind == 'P') {
    const std::size_t equals = body.find('=');
    const auto number = parse_hex_u32(kind == 'p' ? body : body.substr(0, equals));
    if (!number || (kind == 'P' && equals == std::string_view::npos)) return error("bad register packet");
    if (!register_described(*number)) return error("no such register");
    if (!target_.ensure_stopped()) return error(kNoStop);
    if (kind == 'p') {
      const Expected<std::uint32_t> value = target_.read_register(*number);
      // A banked register the core cannot reach now (User mode) is unavailable.
      return value ? hex_encode_word_le(*value) : "xxxxxxxx";
    }
    const auto bytes = hex_decode(body.substr(equals + 1));
    if (!bytes || bytes->size() != 4) return error("a register value is 4 bytes in hex");
    const Status written = target_.write_register(*number, word_from_le(*bytes));
    if (!written) {
      log_refusal(packet, written.error());
      return error(written.error().message);
    }
    return "OK";
  }
  if (kind == 'm' || kind == 'M' || kind == 'X') {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::string_view rest;
    if (!parse_address_length(body, address, length, rest)) return error("bad address or length");
    if (kind == 'm') {
      if (!rest.empty()) return error("bad address or length");
      // A shorter reply than asked for is allowed: GDB asks again for the rest.
      length = std::min(length, kMaxMemoryRead);
      const Expected<std::string> bytes = target_.read_memory(address, length);
      if (!bytes) return error(bytes.error().message);
      return hex_encode(*bytes);
    }
    if (rest.empty() || rest[0] != ':') return error("no data");
    std::optional<std::string> data;
    if (kind == 'M') {
      data = hex_decode(rest.substr(1));
    } else {
      data = std::string(rest.substr(1));
    }
    if (!data || data->size() != length) return error("the data does not match the length");
    if (const Status written = target_.write_memory(address, *data); !written) return error(written.error().message);
    return "OK";
  }
  if (kind == 'Z' || kind == 'z') {
    // Ztype,addr,kind
    if (body.size() < 2 || body[1] != ',') return error("bad breakpoint packet");
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::string_view rest;
    if (!parse_address_length(body.substr(2), address, length, rest)) return error("bad breakpoint packet");
    PointKind point = PointKind::Software;
    switch (body[0]) {
      case '0': point = PointKind::Software; break;
      case '1': point = PointKind::Hardware; break;
      case '2': point = PointKind::WriteWatch; break;
      case '3': point = PointKind::ReadWatch; break;
      case '4': point = PointKind::AccessWatch; break;
      default: return "";
    }
    if (!target_.ensure_stopped()) return error(kNoStop);
    if (point == PointKind::Software) return software_breakpoint(kind == 'Z', address, length);
    const Status done =
        kind == 'z' ? target_.remove_point(point, address, length) : target_.add_point(point, address, length);
    if (!done) {
      log_refusal(packet, done.error());
      return error(done.error().message);
    }
    return "OK";
  }
  if (starts_with(packet, "qSupported")) {
    // The client's features follow the colon, ';' between them.
    const std::string features = ";" + packet.substr(std::min(packet.size(), std::size_t{11})) + ";";
    error_text_ = features.find(";error-message+;") != std::string::npos;
    // The stop reasons swbreak and hwbreak are given only to a client that
    // offers them.
    client_swbreak_ = features.find(";swbreak+;") != std::string::npos;
    client_hwbreak_ = features.find(";hwbreak+;") != std::string::npos;
    char reply[160];
    std::snprintf(reply, sizeof reply,
                  "PacketSize=%lx;QStartNoAckMode+;qXfer:features:read+;qXfer:memory-map:read+;vContSupported+;"
                  "swbreak+;hwbreak+",
                  static_cast<unsigned long>(GDB_MAX_PACKET));
    return reply;
  }
  if (packet == "QStartNoAckMode") {
    no_ack_ = true;
    return "OK";
  }
  constexpr std::string_view kFeatures = "qXfer:features:read:target.xml:";
  constexpr std::string_view kMemoryMap = "qXfer:memory-map:read::";
  if (starts_with(packet, kFeatures)) return read_xfer(target_description_xml(), packet.substr(kFeatures.size()));
  if (starts_with(packet, kMemoryMap))
    return read_xfer(memory_map_xml(session_.board), packet.substr(kMemoryMap.size()));
  if (starts_with(packet, "qRcmd,")) return monitor(packet.substr(6));
  if (starts_with(packet, "vFlash")) return flash_packet(packet);
  if (packet == "qAttached") return "1";
  if (packet == "qC") return "QC1";
  if (packet == "qfThreadInfo") return "m1";
  if (packet == "qsThreadInfo") return "l";
  if (packet == "qSymbol::") return "OK";
  return "";
}

std::string GdbServer::flash_packet(const std::string& packet) {
  Status result;
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  std::string_view rest;
  constexpr std::string_view kErase = "vFlashErase:";
  constexpr std::string_view kWrite = "vFlashWrite:";
  if (starts_with(packet, kErase)) {
    if (!parse_address_length(std::string_view(packet).substr(kErase.size()), address, length, rest) || !rest.empty()) {
      return error("bad address or length");
    }
    result = flash_.erase(address, length);
  } else if (starts_with(packet, kWrite)) {
    const std::string_view body = std::string_view(packet).substr(kWrite.size());
    const std::size_t colon = body.find(':');
    const auto parsed = parse_hex_u32(body.substr(0, colon));
    if (colon == std::string_view::npos || !parsed) return error("bad address");
    result = flash_.write(*parsed, std::string(body.substr(colon + 1)));
  } else if (packet == "vFlashDone") {
    result = flash_.done();
  } else {
    return "";
  }
  if (result) return "OK";
  session_.out.message("GDB flash: %s\n", result.error().message.c_str());
  flash_.abandon();
  return error(result.error().message);
}

std::string GdbServer::software_breakpoint(bool insert, std::uint32_t address, std::uint32_t length) {
  // Kind 3 is a Thumb breakpoint on a 32-bit instruction, which on this core is
  // a BL pair: the fetch of its first half stops the core, so that half alone
  // is replaced, as for kind 2.
  const std::uint32_t placed = length == 3 ? 2 : length;
  const auto found = software_breakpoints_.find(address);
  if (insert) {
    // Memory already holds a breakpoint instruction here: the original is
    // what the first one saved, so it is not saved again.
    if (found != software_breakpoints_.end()) {
      found->second.kinds.insert(length);
      return "OK";
    }
    if (Status added = target_.add_point(PointKind::Software, address, placed); !added) {
      return error(added.error().message);
    }
    software_breakpoints_[address] = {placed, {length}};
    return "OK";
  }
  if (found == software_breakpoints_.end()) {
    const Status removed = target_.remove_point(PointKind::Software, address, placed);
    return removed ? "OK" : error(removed.error().message);
  }
  // The same breakpoint twice is one (a packet sent again); another kind at
  // the same address is counted, and memory comes back with the last.
  found->second.kinds.erase(length);
  if (!found->second.kinds.empty()) return "OK";
  const std::uint32_t inserted_length = found->second.inserted_length;
  software_breakpoints_.erase(found);
  const Status removed = target_.remove_point(PointKind::Software, address, inserted_length);
  return removed ? "OK" : error(removed.error().message);
}

void GdbServer::leave_core_clean(bool run_on) {
  // Nobody would serve the program's calls: the catch goes with the client.
  end_semihosting();
  software_breakpoints_.clear();
  if (flash_.active()) flash_.abandon();
  // No software breakpoint stays in memory and no unit stays armed.
  if (Status stopped = target_.ensure_stopped(); !stopped) {
    target_.disarm();
    session_.out.message("GDB: %s\n", stopped.error().message.c_str());
    return;
  }
  Status cleaned = target_.clear_points();
  if (cleaned && run_on) cleaned = target_.resume();
  if (!cleaned) session_.out.message("GDB: %s\n", cleaned.error().message.c_str());
}

bool GdbServer::run_until_stop(GdbConnection& connection, bool& stop_requested) {
  for (;;) {
    const Expected<bool> stopped = target_.poll_stopped();
    if (link_lost()) return true;
    if (!stopped) {
      session_.out.message("GDB: %s\n", stopped.error().message.c_str());
      return true;
    }
    if (*stopped) {
      const SemihostingStop served =
          semihost_ != nullptr ? serve_semihosting_stop(connection) : SemihostingStop::NoCall;
      if (served == SemihostingStop::Resumed) continue;
      if (served == SemihostingStop::Replied) return gone_;
      swi_.quiet();
      return !send(connection, stop_reply(5));
    }
    // An interrupt already read (in the read that brought the resume, say)
    // stops the core now; anything else the client sent waits for the stop.
    const auto interrupt = std::find_if(pending_.begin(), pending_.end(),
                                        [](const GdbEvent& event) { return event.kind == GdbEvent::Kind::Interrupt; });
    if (interrupt != pending_.end()) {
      pending_.erase(interrupt);
      log_packet("<-", "^C");
      if (!target_.interrupt()) {
        session_.out.message("The core does not stop\n");
        return true;
      }
      swi_.quiet();
      return !send(connection, stop_reply(2));
    }
    flush_before_wait();
    std::string bytes;
    switch (connection.receive(bytes, kRunPollMs)) {
      case ReceiveResult::Timeout: continue;
      case ReceiveResult::Closed: return true;
      case ReceiveResult::StopRequested:
        stop_requested = true;
        // Whether the core stopped is seen once more as the client is let go.
        if (!target_.interrupt()) session_.out.message("The core does not stop\n");
        return true;
      case ReceiveResult::Data: break;
    }
    std::vector<GdbEvent> events;
    reader_.feed(bytes, events);
    for (GdbEvent& event : events) pending_.push_back(std::move(event));
  }
}

bool GdbServer::serve_client(GdbConnection& connection) {
  connection_ = &connection;
  no_ack_ = false;
  error_text_ = false;
  gone_ = false;
  last_sent_.clear();
  reader_ = PacketReader();
  pending_.clear();
  bool stop_requested = false;
  // GDB expects a stopped core when it attaches; its reads fail when the core
  // does not stop, and the reason is said here.
  if (Status stopped = target_.ensure_stopped(); !stopped) {
    session_.out.message("GDB: %s\n", stopped.error().message.c_str());
  }
  while (!gone_ && !stop_requested) {
    const ReceiveResult received = take_events(connection, -1);
    if (received == ReceiveResult::StopRequested) {
      stop_requested = true;
      break;
    }
    if (received == ReceiveResult::Timeout) continue;
    if (received != ReceiveResult::Data) break;
    while (!pending_.empty() && !gone_ && !stop_requested) {
      const GdbEvent event = std::move(pending_.front());
      pending_.pop_front();
      switch (event.kind) {
        case GdbEvent::Kind::Ack:
        case GdbEvent::Kind::Interrupt: continue;  // the core is stopped already
        case GdbEvent::Kind::Nack:
          if (!last_sent_.empty() && !connection.send_all(last_sent_)) gone_ = true;
          continue;
        case GdbEvent::Kind::BadChecksum:
          log_packet("<-", "(bad checksum)");
          if (!no_ack_) {
            if (!connection.send_all("-")) gone_ = true;
          } else {
            send(connection, error("bad checksum"));
          }
          continue;
        case GdbEvent::Kind::Oversized:
          log_packet("<-", "(oversized)");
          if (!no_ack_ && !connection.send_all("+")) gone_ = true;
          send(connection, error("packet too long"));
          continue;
        case GdbEvent::Kind::Packet: break;
      }
      if (!no_ack_ && !connection.send_all("+")) {
        gone_ = true;
        break;
      }
      const auto packet = gdb_unescape(event.payload);
      log_packet("<-", packet ? *packet : event.payload);
      if (!packet) {
        send(connection, error("bad escape"));
        continue;
      }
      std::string reply;
      switch (classify(*packet, reply)) {
        case After::Reply:
          if (link_lost()) break;
          send(connection, reply);
          break;
        case After::Resume:
        case After::Step: {
          const bool step = packet->front() == 's' || packet->front() == 'S' || starts_with(*packet, "vCont;s") ||
                            starts_with(*packet, "vCont;S");
          // A step takes both units: the catch gives its unit back meanwhile
          // and takes it again when the step ends.
          if (semihost_ != nullptr && step) swi_.disable();
          swi_.arm();
          if (Status started = step ? target_.step() : target_.resume(); !started) {
            log_refusal(*packet, started.error());
            send(connection, error(started.error().message));
            // The core stays stopped: the catch takes its unit back for the next run.
            if (semihost_ != nullptr && !swi_.enabled()) {
              if (Status back = swi_.enable(); !back) {
                session_.out.message("GDB: semihosting: %s\n", back.error().message.c_str());
                end_semihosting();
              }
            }
            break;
          }
          if (run_until_stop(connection, stop_requested)) gone_ = true;
          break;
        }
        case After::Detach:
          send(connection, "OK");
          leave_core_clean(true);
          flush_before_wait();
          connection_ = nullptr;
          return false;
        case After::Kill:
          if (*packet != "k") send(connection, "OK");
          leave_core_clean(false);
          flush_before_wait();
          connection_ = nullptr;
          return false;
      }
    }
  }
  // Gone without a detach (or told to stop): the program is left as it was,
  // running or stopped, with nothing armed.
  const bool was_running = !target_.core().is_stopped();
  leave_core_clean(was_running);
  flush_before_wait();
  connection_ = nullptr;
  return stop_requested;
}

void GdbServer::end_semihosting() {
  swi_.disable();
  if (semihost_ != nullptr) semihost_->close_all();
  semihost_.reset();
}

std::string GdbServer::semihosting_command(std::string_view word, const std::string& rest) {
  std::string text;
  if (equal_ignoring_case(word, "cmdline")) {
    // For the program's next SYS_GET_CMDLINE (its start-up asks once).
    semihosting_settings_.command_line = rest;
    if (semihost_ != nullptr) semihost_->set_command_line(rest);
    if (connection_ != nullptr) send(*connection_, "O" + hex_encode("semihosting command line: " + rest + "\n"));
    return "OK";
  }
  if (equal_ignoring_case(word, "enable")) {
    if (open_to_others_) {
      text = "monitor semihosting refused: this GDB server is open to every local user\n";
    } else if (semihost_ == nullptr) {
      auto semihost = std::make_unique<Semihost>(semihosting_settings_, semihosting_console_);
      const std::string root = semihosting_settings_.directory.empty() ? "." : semihosting_settings_.directory;
      if (!semihost->directory().opened()) {
        text = "semihosting: cannot use " + root + " as the directory for host files\n";
      } else if (Status enabled = swi_.enable(); !enabled) {
        text = "semihosting is off: " + enabled.error().message + "\n";
      } else {
        semihost->set_heap(heap_for_program(session_.board, target_.core().registers.regs[REG_PC]));
        semihost_ = std::move(semihost);
        text = "semihosting is on; host files in " + root + "\n";
      }
    } else {
      text = "semihosting is on already\n";
    }
    if (connection_ != nullptr) send(*connection_, "O" + hex_encode(text));
    return semihost_ != nullptr ? "OK" : error(text.substr(0, text.size() - 1));
  }
  if (equal_ignoring_case(word, "disable")) {
    end_semihosting();
    if (connection_ != nullptr) send(*connection_, "O" + hex_encode("semihosting is off\n"));
    return "OK";
  }
  return error("monitor semihosting enable|disable|cmdline [words]");
}

GdbServer::SemihostingStop GdbServer::serve_semihosting_stop(GdbConnection& connection) {
  // A step gave the catch's unit back; it is taken again now.
  if (!swi_.enabled()) {
    if (Status enabled = swi_.enable(); !enabled) {
      session_.out.message("GDB: semihosting: %s\n", enabled.error().message.c_str());
      end_semihosting();
      return SemihostingStop::NoCall;
    }
  }
  if (!swi_.at_vector()) return SemihostingStop::NoCall;
  const bool stepping = target_.stepping();
  Expected<CaughtCall> caught = swi_.handle(*semihost_, false);
  std::string& output = semihosting_console_.pending;
  if (!caught) {
    output += caught.error().message + "\n";
  } else if (caught->outcome == CatchOutcome::Exited && !caught->result.exit_text.empty()) {
    output += caught->result.exit_text + "\n";
  }
  // In pieces, so that no console packet outgrows what GDB takes in one.
  constexpr std::size_t kConsolePiece = 1024;
  for (std::size_t at = 0; at < output.size(); at += kConsolePiece) {
    if (!send(connection, "O" + hex_encode(output.substr(at, kConsolePiece)))) {
      output.clear();
      return SemihostingStop::Replied;
    }
  }
  output.clear();
  if (!caught) {
    send(connection, stop_reply(5));
    return SemihostingStop::Replied;
  }
  if (caught->outcome == CatchOutcome::Exited) {
    char reply[8];
    std::snprintf(reply, sizeof reply, "W%02x", static_cast<unsigned>(caught->result.exit_status) & 0xFFu);
    send(connection, reply);
    return SemihostingStop::Replied;
  }
  // A step that took the SWI ends where the call returns (or in the program's handler).
  if (stepping) {
    send(connection, stop_reply(5));
    return SemihostingStop::Replied;
  }
  swi_.arm();
  if (Status resumed = target_.resume(); !resumed) {
    session_.out.message("GDB: %s\n", resumed.error().message.c_str());
    send(connection, stop_reply(5));
    return SemihostingStop::Replied;
  }
  return SemihostingStop::Resumed;
}

bool GdbServer::link_lost() {
  if (session_.tap.link_faults() == link_faults_seen_) return false;
  // The board's answers can no longer be trusted: the client hears why, and
  // its session ends.
  link_faults_seen_ = session_.tap.link_faults();
  link_lost_ = true;
  if (connection_ != nullptr) send(*connection_, error("the link to the board is lost"));
  gone_ = true;
  return true;
}

int GdbServer::run(GdbListener& listener) {
  Output& out = session_.out;
  link_faults_seen_ = session_.tap.link_faults();
  for (;;) {
    flush_before_wait();
    Expected<std::unique_ptr<GdbConnection>> accepted = listener.accept();
    if (!accepted) {
      out.message("GDB server: %s\n", accepted.error().message.c_str());
      return -1;
    }
    std::unique_ptr<GdbConnection> connection = std::move(*accepted);
    if (connection == nullptr) return 0;  // a stop was requested
    if (out.verbose()) out.message("GDB connected\n");
    const bool stop = serve_client(*connection);
    if (out.verbose()) out.message("GDB disconnected\n");
    if (stop || listener.stop_requested()) return 0;
    if (link_lost_) {
      // The link's backend has said why. A board that answers again (its
      // server restarted, the cable plugged back) is served to the next
      // client; one that does not leaves nothing to serve.
      connection.reset();
      if (Status back = session_.reconnect(); !back) {
        if (!back.error().message.empty()) out.message("%s\n", back.error().message.c_str());
        out.message("GDB server: the link to the board cannot be opened again\n");
        return exit_status_of(ExitClass::kAdapterFailure);
      }
      link_lost_ = false;
      link_faults_seen_ = session_.tap.link_faults();
      out.message("GDB server: the link to the board is open again\n");
    }
  }
}

}  // namespace quillox
