#include "gdb/packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillox {

namespace {

std::vector<GdbEvent> feed_all(PacketReader& reader, std::string_view bytes) {
  std::vector<GdbEvent> events;
  reader.feed(bytes, events);
  return events;
}

TEST(GdbPacket, FramesWithTheChecksumOfTheEscapedPayload) {
  EXPECT_EQ(gdb_frame("OK"), "$OK#9a");
  EXPECT_EQ(gdb_frame(""), "$#00");
  // '#' is sent as '}' 0x03; the sum covers the escaped bytes.
  const std::string framed = gdb_frame(std::string("a#b", 3));
  EXPECT_EQ(framed.substr(0, 6), std::string("$a}\x03") + "b#");
  EXPECT_EQ(framed.substr(6), "43");  // 0x61 + 0x7d + 0x03 + 0x62 = 0x143
}

TEST(GdbPacket, EscapesRoundTripEveryByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  const std::string escaped = gdb_escape(all);
  EXPECT_EQ(escaped.size(), all.size() + 4);  // '#', '$', '*', '}'
  for (char special : {'$', '#', '*'}) EXPECT_EQ(escaped.find(special), std::string::npos);
  EXPECT_EQ(gdb_unescape(escaped), all);
  EXPECT_FALSE(gdb_unescape("ab}").has_value());
}

TEST(GdbPacket, HexHelpers) {
  EXPECT_EQ(hex_encode(std::string("\x00\x7f\xff", 3)), "007fff");
  EXPECT_EQ(hex_encode_word_le(0x12345678), "78563412");
  EXPECT_EQ(hex_decode("007FfF"), std::string("\x00\x7f\xff", 3));
  EXPECT_FALSE(hex_decode("abc").has_value());
  EXPECT_FALSE(hex_decode("zz").has_value());
  EXPECT_EQ(parse_hex_u32("40000000"), 0x40000000u);
  EXPECT_EQ(parse_hex_u32("fFfFfFfF"), 0xFFFFFFFFu);
  EXPECT_FALSE(parse_hex_u32("").has_value());
  EXPECT_FALSE(parse_hex_u32("100000000").has_value());
  EXPECT_FALSE(parse_hex_u32("12g").has_value());
}

TEST(GdbPacketReader, SplitsAStreamIntoEvents) {
  PacketReader reader;
  // Acks, an interrupt, noise outside packets, and a packet cut across two feeds.
  auto events = feed_all(reader, "+-\x03junk$m4000");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, GdbEvent::Kind::Ack);
  EXPECT_EQ(events[1].kind, GdbEvent::Kind::Nack);
  EXPECT_EQ(events[2].kind, GdbEvent::Kind::Interrupt);
  events = feed_all(reader, "0000,4#");
  EXPECT_TRUE(events.empty());
  const std::string sum = gdb_frame("m40000000,4").substr(13);
  events = feed_all(reader, sum + gdb_frame("g"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, GdbEvent::Kind::Packet);
  EXPECT_EQ(events[0].payload, "m40000000,4");
  EXPECT_EQ(events[1].payload, "g");
}

TEST(GdbPacketReader, EscapedBytesKeepTheirEscapesAndCountInTheSum) {
  PacketReader reader;
  const std::string binary("X0,2:\x23\x7d", 7);  // '#' and '}' in the data
  const auto events = feed_all(reader, gdb_frame(binary));
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].kind, GdbEvent::Kind::Packet);
  EXPECT_EQ(gdb_unescape(events[0].payload), binary);
}

TEST(GdbPacketReader, BrokenPackets) {
  struct Case {
    const char* name;
    std::string bytes;
    GdbEvent::Kind kind;
  };
  const std::vector<Case> cases{
      {"wrong checksum", "$OK#00", GdbEvent::Kind::BadChecksum},
      {"checksum not hex", "$OK#9z", GdbEvent::Kind::BadChecksum},
      {"upper-case checksum digits are fine", "$OK#9A", GdbEvent::Kind::Packet},
      {"a restart inside a packet drops the first", "$garbage$OK#9a", GdbEvent::Kind::Packet},
      {"oversized", "$" + std::string(20, 'a') + "#00", GdbEvent::Kind::Oversized},
  };
  for (const Case& c : cases) {
    PacketReader reader(16);
    const auto events = feed_all(reader, c.bytes);
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].kind, c.kind) << c.name;
    // The reader is back in step afterwards.
    const auto next = feed_all(reader, "$g#67");
    ASSERT_EQ(next.size(), 1u) << c.name;
    EXPECT_EQ(next[0].kind, GdbEvent::Kind::Packet) << c.name;
  }
  // A packet whose end never comes yields nothing.
  PacketReader reader;
  EXPECT_TRUE(feed_all(reader, "$m0,4").empty());
}

}  // namespace

}  // namespace quillox
