#ifndef QUILLOX_PORT_PORT_IO_H
#define QUILLOX_PORT_PORT_IO_H

// A PC parallel port's registers: the data register at the port's base and
// the status register one above it. The backends that reach a real port
// (direct port I/O, Linux ppdev) and the in-memory port of the tests implement
// these byte operations; which bit is which JTAG pin is the cable's wiring
// (parallel_port.h), never theirs.

#include <cstdint>
#include <vector>

#include "base/result.h"

namespace quillox {

struct PortIo {
  virtual ~PortIo() = default;

  // Obtains access to the port's registers at `base` (data) and `base` + 1
  // (status). The error's message is a one-line reason, or empty when the
  // platform gives none worth showing.
  virtual Status open(std::uint16_t base) = 0;

  // Writes one byte to an I/O address. Writes reach the port in program order;
  // a backend may hold them in a buffer until the next read or flush().
  virtual void write_byte(std::uint16_t address, std::uint8_t value) = 0;

  // Reads one byte from an I/O address, after all earlier writes took effect.
  virtual std::uint8_t read_byte(std::uint16_t address) = 0;

  // Queued reads: the read happens at its place among the writes; its answer
  // is handed over by collect_reads().
  virtual void queue_read(std::uint16_t address) { queued_answers_.push_back(read_byte(address)); }

  // Hands over the answers of all reads queued since the last call, in order.
  virtual void collect_reads(std::vector<std::uint8_t>& answers) {
    answers.swap(queued_answers_);
    queued_answers_.clear();
  }

  // Sends any held writes to the hardware.
  virtual void flush() {}

  // Ends the session with the port; called once, after the last access.
  virtual void close() {}

  // True once the backend lost the port for good.
  virtual bool link_lost() const { return false; }

 protected:
  std::vector<std::uint8_t> queued_answers_;
};

}  // namespace quillox

#endif
