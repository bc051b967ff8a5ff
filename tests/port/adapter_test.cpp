// The adapter value read once: its kind and parameters, or why not; and the
// Wiggler's wiring as data, the one table every parallel-port backend uses.

#include "port/adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "port/direct_port.h"
#include "port/parallel_port.h"
#include "support/memory_port.h"

namespace quillox {

using ::testing::ElementsAre;

TEST(AdapterValue, EachFormGivesItsKindAndParameters) {
  struct Case {
    const char* given;
    AdapterKind kind;
    const char* name;
    std::uint16_t base;
    const char* device;
    const char* host;
    const char* port;
    const char* path;
  };
  const Case cases[] = {
      {"", AdapterKind::kNamedPort, "LPT1", 0x378, "/dev/parport0", "", "", ""},
      {"Lpt2", AdapterKind::kNamedPort, "Lpt2", 0x278, "/dev/parport1", "", "", ""},
      {"/DEV/PARPORT2", AdapterKind::kNamedPort, "/DEV/PARPORT2", 0x3BC, "/dev/parport2", "", "", ""},
      {"/dev/parport12", AdapterKind::kDevice, "/dev/parport12", 0x378, "/dev/parport12", "", "", ""},
      {"0X3bc", AdapterKind::kNumericBase, "0X3bc", 0x3BC, "", "", "", ""},
      {"0xfffe", AdapterKind::kNumericBase, "0xfffe", 0xFFFE, "", "", "", ""},
      {"tcp:localhost:3335", AdapterKind::kTcp, "tcp:localhost:3335", 0x378, "", "localhost", "3335", ""},
      {"tcp:[::1]:65535", AdapterKind::kTcp, "tcp:[::1]:65535", 0x378, "", "::1", "65535", ""},
      {"tcp:::1:1", AdapterKind::kTcp, "tcp:::1:1", 0x378, "", "::1", "1", ""},
      {"unix:./board.sock", AdapterKind::kUnix, "unix:./board.sock", 0x378, "", "", "", "./board.sock"},
  };
  for (const Case& c : cases) {
    Expected<AdapterSpec> spec = parse_adapter(c.given);
    ASSERT_TRUE(spec.is_ok()) << c.given << ": " << spec.error().message;
    EXPECT_EQ(spec->kind, c.kind) << c.given;
    EXPECT_EQ(spec->name, c.name) << c.given;
    EXPECT_EQ(spec->base, c.base) << c.given;
    EXPECT_EQ(spec->device, c.device) << c.given;
    EXPECT_EQ(spec->host, c.host) << c.given;
    EXPECT_EQ(spec->port, c.port) << c.given;
    EXPECT_EQ(spec->path, c.path) << c.given;
  }
}

TEST(AdapterValue, MalformedFormsAreUsageErrorsAndUnknownNamesAdapterFailures) {
  for (const char* given : {"0x", "0x0", "0xFFFF", "0x-1", "tcp:", "tcp:host", "tcp:host:", "tcp::1", "tcp:h:0",
                            "tcp:h:65536", "tcp:h:http", "unix:"}) {
    Expected<AdapterSpec> spec = parse_adapter(given);
    ASSERT_FALSE(spec.is_ok()) << given;
    EXPECT_EQ(spec.error().exit_class, ExitClass::kUsage) << given;
    EXPECT_NE(spec.error().message.find(given), std::string::npos) << spec.error().message;
  }
  // The port names' own failure stays what it was: an adapter that cannot be opened.
  for (const char* given : {"lpt4", "/dev/parportX", "/dev/parport", "TCP:host:1", "COM1"}) {
    Expected<AdapterSpec> spec = parse_adapter(given);
    ASSERT_FALSE(spec.is_ok()) << given;
    EXPECT_EQ(spec.error().exit_class, ExitClass::kAdapterFailure) << given;
    EXPECT_EQ(spec.error().message, "Unknown device " + std::string(given) + " for direct access");
  }
}

// The wiring decides every byte: another cable's table moves the pins to other
// bits and reads TDO elsewhere, with nothing else changed.
TEST(ParallelPortPins, TheWiringIsData) {
  constexpr ParallelPortWiring kOther{
      .tck = 0x01, .tms = 0x04, .tdi = 0x02, .ntrst = 0x10, .nsrst = 0x20, .tdo = 0x40, .tdo_inverted = false};
  for (const ParallelPortWiring& wiring : {kWiggler, kOther}) {
    auto memory = std::make_unique<MemoryPort>();
    MemoryPort* port = memory.get();
    std::unique_ptr<JtagPins> pins = make_parallel_port_pins(std::move(memory), 0x278, wiring);
    ASSERT_TRUE(pins->open().is_ok());
    pins->write(kPinNsrst | kPinTdi);
    pins->write(kPinNtrst | kPinTms | kPinTck);
    const std::uint8_t data = 0x02;
    pins->shift(&data, 2, kPinNtrst | kPinNsrst, true);
    port->scripted_status = {wiring.tdo, 0x00};
    EXPECT_EQ(pins->read_tdo(), wiring.tdo_inverted ? 0 : 1);
    std::vector<std::uint8_t> levels;
    pins->collect_tdo(levels);
    EXPECT_EQ(port->base, 0x278);
    const std::uint8_t held = data_register_for(wiring, kPinNtrst | kPinNsrst);
    EXPECT_THAT(port->data_writes(),
                ElementsAre(wiring.nsrst | wiring.tdi, wiring.ntrst | wiring.tms | wiring.tck, held, held | wiring.tck,
                            held | wiring.tdi | wiring.tms, held | wiring.tdi | wiring.tms | wiring.tck));
    // Two samples after the two clocks, read from the idle status (0x80): TDO 0 for both wirings.
    EXPECT_THAT(levels, ElementsAre(0, 0));
  }
  EXPECT_EQ(data_register_for(kWiggler, kPinNtrst | kPinNsrst), 0x01);  // nTRST is not wired on a Wiggler
}

TEST(SetUserIdPorts, RootIsTakenOnlyForParallelPortBases) {
  const std::string ioports =
      "0000-0cf7 : PCI Bus 0000:00\n"
      "  0378-037a : parport0\n"
      "  0cf8-0cff : PCI conf1\n"
      "d010-d017 : parport1\n"
      "0000-0000 : parport2\n";
  struct Case {
    std::uint16_t base;
    std::vector<std::uint16_t> listed;
    bool allowed;
  };
  const Case cases[] = {
      {0x378, {}, true},  {0x278, {}, true},      {0x3BC, {}, true},  {0xD010, {}, true},      {0xCF9, {}, false},
      {0xCF8, {}, false}, {0x1F0, {0x1F0}, true}, {0x1F0, {}, false}, {0x0D01, {0xD01}, true}, {0x80, {0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base_allowed_for_root(c.base, ioports, c.listed), c.allowed) << std::hex << c.base;
  }
  // An unprivileged reader sees every range as zero: only the standard bases remain.
  EXPECT_FALSE(base_allowed_for_root(0xD010, "0000-0000 : parport1\n", {}));
  EXPECT_TRUE(base_allowed_for_root(0x278, "", {}));
}

}  // namespace quillox
