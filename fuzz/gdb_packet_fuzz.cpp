// The GDB packet layer as the network hands it bytes: framing, escapes,
// checksums, the interrupt byte and payloads over the limit. The reader must
// give the same events however the stream is cut into reads, keep every
// payload within its limit, and take back whatever the framer sends.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gdb/packet.h"

using namespace quillox;

namespace {

// A small limit, so that oversized payloads are common.
constexpr std::size_t kSmallLimit = 64;

bool same_events(const std::vector<GdbEvent>& a, const std::vector<GdbEvent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].payload != b[i].payload) return false;
  }
  return true;
}

std::vector<GdbEvent> read_whole(std::string_view bytes, std::size_t limit) {
  PacketReader reader(limit);
  std::vector<GdbEvent> events;
  reader.feed(bytes, events);
  return events;
}

// The stream cut into reads whose lengths come from the stream itself (1 to 8 bytes).
std::vector<GdbEvent> read_in_pieces(std::string_view bytes, std::size_t limit) {
  PacketReader reader(limit);
  std::vector<GdbEvent> events;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = 1 + static_cast<unsigned char>(bytes[at]) % 8;
    const std::string_view piece = bytes.substr(at, length);
    reader.feed(piece, events);
    at += piece.size();
  }
  return events;
}

void check_events(const std::vector<GdbEvent>& events, std::size_t limit) {
  for (const GdbEvent& event : events) {
    if (event.kind != GdbEvent::Kind::Packet) {
      if (!event.payload.empty()) __builtin_trap();
      continue;
    }
    if (event.payload.size() > limit) __builtin_trap();
    // A packet's escapes are whole: its last '}' always has a byte after it.
    const auto plain = gdb_unescape(event.payload);
    if (!plain) __builtin_trap();
    // What a reply would carry back is read again as the same bytes.
    const auto decoded = hex_decode(hex_encode(*plain));
    if (!decoded || *decoded != *plain) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The input as a client's byte stream, at the full limit and at a small one.
  for (const std::size_t limit : {GDB_MAX_PACKET, kSmallLimit}) {
    const std::vector<GdbEvent> whole = read_whole(bytes, limit);
    check_events(whole, limit);
    if (!same_events(whole, read_in_pieces(bytes, limit))) __builtin_trap();
  }

  // The input as a payload: framed, it comes back as one packet (or one
  // oversized event), and an interrupt byte on either side of it, in the same
  // read, is an interrupt of its own.
  const std::string framed = gdb_frame(bytes);
  const std::string stream = "\x03" + framed + "\x03";
  for (const std::size_t limit : {GDB_MAX_PACKET, kSmallLimit}) {
    const std::vector<GdbEvent> events = read_whole(stream, limit);
    if (events.size() != 3) __builtin_trap();
    if (events[0].kind != GdbEvent::Kind::Interrupt || events[2].kind != GdbEvent::Kind::Interrupt) __builtin_trap();
    const bool fits = gdb_escape(bytes).size() <= limit;
    if (fits) {
      if (events[1].kind != GdbEvent::Kind::Packet) __builtin_trap();
      const auto plain = gdb_unescape(events[1].payload);
      if (!plain || *plain != bytes) __builtin_trap();
    } else if (events[1].kind != GdbEvent::Kind::Oversized) {
      __builtin_trap();
    }
    if (!same_events(events, read_in_pieces(stream, limit))) __builtin_trap();
  }

  // A packet whose checksum digit is changed is refused as such, never taken.
  if (gdb_escape(bytes).size() <= GDB_MAX_PACKET) {
    std::string damaged = framed;
    char& last_digit = damaged.back();
    last_digit = last_digit == '0' ? '1' : '0';
    const std::vector<GdbEvent> refused = read_whole(damaged, GDB_MAX_PACKET);
    if (refused.size() != 1 || refused[0].kind != GdbEvent::Kind::BadChecksum) __builtin_trap();
  }

  // An address or length: the first four bytes, most significant first, read
  // back from their hex digits; more than eight digits are no number.
  if (size >= 4) {
    const std::uint32_t word = static_cast<std::uint32_t>(data[0]) << 24 | static_cast<std::uint32_t>(data[1]) << 16 |
                               static_cast<std::uint32_t>(data[2]) << 8 | static_cast<std::uint32_t>(data[3]);
    const auto parsed = parse_hex_u32(hex_encode(bytes.substr(0, 4)));
    if (!parsed || *parsed != word) __builtin_trap();
  }
  if (size > 4 && parse_hex_u32(hex_encode(bytes.substr(0, 5)))) __builtin_trap();
  return 0;
}
