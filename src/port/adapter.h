#ifndef QUILLOX_PORT_ADAPTER_H
#define QUILLOX_PORT_ADAPTER_H

// The -a value, read once before anything is opened: which kind of adapter it
// names and with what parameters.
//
//   lpt1 lpt2 lpt3 (any case; also for no name), /dev/parport0..2
//                     a named parallel port at 0x378, 0x278, 0x3BC
//   /dev/parportN     a Linux ppdev device
//   0xBASE            a parallel port at that I/O address (0x1 to 0xFFFE)
//   tcp:HOST:PORT     a remote_bitbang server (PORT 1 to 65535; [::1] for IPv6)
//   unix:PATH         a remote_bitbang server on a Unix-domain socket

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillox {

enum class AdapterKind {
  kNamedPort,    // a row of the port-name table: its base, and its device file where the system has it
  kNumericBase,  // a parallel port at a base given as a number: direct port I/O
  kDevice,       // a /dev/parportN of no row: that device file
  kTcp,          // a remote_bitbang server over TCP
  kUnix,         // a remote_bitbang server on a Unix-domain socket
};

struct AdapterSpec {
  AdapterKind kind = AdapterKind::kNamedPort;
  // The name as given, "LPT1" when none was: what the messages show.
  std::string name = "LPT1";
  // kNamedPort, kNumericBase: the data register's I/O address.
  std::uint16_t base = 0x378;
  // kNamedPort, kDevice: the device file that reaches the port.
  std::string device;
  // kTcp: the host (without the brackets of an IPv6 address) and port.
  std::string host;
  std::string port;
  // kUnix: the socket's path.
  std::string path;
};

// The value of -a (empty: none given). A malformed value of a form beyond the
// port names (0x, /dev/parportN, tcp:, unix:) is a usage error naming what is
// wrong; a name of no known form is an adapter failure with "Unknown device
// NAME for direct access".
Expected<AdapterSpec> parse_adapter(std::string_view given);

}  // namespace quillox

#endif
