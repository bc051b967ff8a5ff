#include "gdb/packet.h"

namespace quillox {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool needs_escape(char c) { return c == '$' || c == '#' || c == '}' || c == '*'; }

}  // namespace

std::uint8_t gdb_checksum(std::string_view payload) {
  unsigned sum = 0;
  for (char c : payload) sum += static_cast<unsigned char>(c);
  return static_cast<std::uint8_t>(sum & 0xFF);
}

std::string gdb_escape(std::string_view data) {
  std::string escaped;
  escaped.reserve(data.size());
  for (char c : data) {
    if (needs_escape(c)) {
      escaped.push_back('}');
      escaped.push_back(static_cast<char>(c ^ 0x20));
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

std::optional<std::string> gdb_unescape(std::string_view data) {
  std::string plain;
  plain.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '}') {
      plain.push_back(data[i]);
      continue;
    }
    if (++i == data.size()) return std::nullopt;
    plain.push_back(static_cast<char>(data[i] ^ 0x20));
  }
  return plain;
}

std::string gdb_frame(std::string_view payload) {
  const std::string escaped = gdb_escape(payload);
  const std::uint8_t sum = gdb_checksum(escaped);
  std::string framed;
  framed.reserve(escaped.size() + 4);
  framed.push_back('$');
  framed += escaped;
  framed.push_back('#');
  framed.push_back(kHexDigits[sum >> 4]);
  framed.push_back(kHexDigits[sum & 0xF]);
  return framed;
}

std::string hex_encode(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text.push_back(kHexDigits[byte >> 4]);
    text.push_back(kHexDigits[byte & 0xF]);
  }
  return text;
}

std::string hex_encode_word_le(std::uint32_t word) {
  const std::string bytes{static_cast<char>(word & 0xFF), static_cast<char>((word >> 8) & 0xFF),
                          static_cast<char>((word >> 16) & 0xFF), static_cast<char>(word >> 24)};
  return hex_encode(bytes);
}

std::optional<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  return bytes;
}

std::optional<std::uint32_t> parse_hex_u32(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    const int digit = hex_value(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

void PacketReader::feed(std::string_view bytes, std::vector<GdbEvent>& events) {
  for (char c : bytes) {
    switch (state_) {
      case State::Idle:
        if (c == '$') {
          state_ = State::Payload;
          payload_.clear();
          oversized_ = false;
          sum_ = 0;
        } else if (c == '+') {
          events.push_back({GdbEvent::Kind::Ack, {}});
        } else if (c == '-') {
          events.push_back({GdbEvent::Kind::Nack, {}});
        } else if (c == '\x03') {
          events.push_back({GdbEvent::Kind::Interrupt, {}});
        }
        break;
      case State::Payload:
      case State::Escape:
        if (c == '$') {
          // A new start inside a packet: the one before was cut short.
          payload_.clear();
          oversized_ = false;
          sum_ = 0;
          state_ = State::Payload;
          break;
        }
        if (c == '#' && state_ == State::Payload) {
          state_ = State::Checksum1;
          break;
        }
        sum_ = static_cast<std::uint8_t>(sum_ + static_cast<unsigned char>(c));
        state_ = (state_ == State::Payload && c == '}') ? State::Escape : State::Payload;
        if (payload_.size() >= max_payload_) {
          oversized_ = true;
        } else {
          payload_.push_back(c);
        }
        break;
      case State::Checksum1:
        first_digit_ = c;
        state_ = State::Checksum2;
        break;
      case State::Checksum2: {
        state_ = State::Idle;
        const int high = hex_value(first_digit_);
        const int low = hex_value(c);
        if (oversized_) {
          events.push_back({GdbEvent::Kind::Oversized, {}});
        } else if (high < 0 || low < 0 || ((high << 4) | low) != sum_) {
          events.push_back({GdbEvent::Kind::BadChecksum, {}});
        } else {
          events.push_back({GdbEvent::Kind::Packet, std::move(payload_)});
        }
        payload_.clear();
        break;
      }
    }
  }
}

}  // namespace quillox
