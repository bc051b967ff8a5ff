#ifndef QUILLOX_GDB_PACKET_H
#define QUILLOX_GDB_PACKET_H

// The framing of GDB's remote serial protocol, without any I/O: a packet is
// '$' payload '#' and two hex digits of the payload's byte sum modulo 256.
// Inside a payload '}' escapes the next byte (sent XOR 0x20); '$', '#', '}'
// and '*' are always escaped by the sender. A receiver answers '+' or '-'
// unless no-ack mode was agreed. A lone 0x03 outside a packet is the
// interrupt request.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillox {

// The largest payload taken from the client (and announced as PacketSize).
constexpr std::size_t GDB_MAX_PACKET = 0x20000;

// The sum of the bytes modulo 256.
std::uint8_t gdb_checksum(std::string_view payload);

// "$" payload "#" checksum, the payload escaped.
std::string gdb_frame(std::string_view payload);

// Escapes '$', '#', '}' and '*' (binary data in a reply or an X packet).
std::string gdb_escape(std::string_view data);

// Undoes the escapes. Nothing for a payload that ends in a lone '}'.
std::optional<std::string> gdb_unescape(std::string_view data);

// Lower-case hex of the bytes, two digits each.
std::string hex_encode(std::string_view bytes);
std::string hex_encode_word_le(std::uint32_t word);

// Two hex digits per byte; nothing for an odd count or a non-hex digit.
std::optional<std::string> hex_decode(std::string_view text);

// A hex number of at most 8 digits making up the whole text.
std::optional<std::uint32_t> parse_hex_u32(std::string_view text);

// What the byte stream from the client holds, one event at a time.
struct GdbEvent {
  enum class Kind {
    Packet,       // a whole packet with a right checksum; payload still escaped
    BadChecksum,  // a whole packet whose checksum does not match (or is not hex)
    Oversized,    // a packet longer than the limit; its bytes up to '#' are dropped
    Ack,          // '+'
    Nack,         // '-'
    Interrupt,    // 0x03 outside a packet
  };
  Kind kind;
  std::string payload;
};

// Collects bytes into events. Bytes outside a packet other than '+', '-' and
// 0x03 are ignored; a '$' inside a packet starts the packet again (the earlier
// one was cut short).
class PacketReader {
 public:
  explicit PacketReader(std::size_t max_payload = GDB_MAX_PACKET) : max_payload_(max_payload) {}

  // Feeds bytes; whole events are appended to `events`.
  void feed(std::string_view bytes, std::vector<GdbEvent>& events);

 private:
  enum class State { Idle, Payload, Escape, Checksum1, Checksum2 };
  std::size_t max_payload_;
  State state_ = State::Idle;
  std::string payload_;
  bool oversized_ = false;
  std::uint8_t sum_ = 0;
  char first_digit_ = 0;
};

}  // namespace quillox

#endif
