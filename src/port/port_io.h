#ifndef QUILLOX_PORT_PORT_IO_H
#define QUILLOX_PORT_PORT_IO_H

// The one interface between the tool and the parallel port's registers. Every
// backend (direct port I/O, a remote_bitbang client, the in-memory port of the
// tests) implements only these byte operations; the Wiggler's pin wiring and the
// TAP sequencing are written once above it.

#include <cstdint>
#include <string>
#include <vector>

namespace quillox {

struct PortIo {
  virtual ~PortIo() = default;

  // Obtains access to the port's registers at `base` (data) and `base` + 1
  // (status). Returns 0, or -1 with `why` set to a one-line reason, or left
  // empty when the platform gives none worth showing.
  virtual int open(std::uint16_t base, std::string& why) = 0;

  // Writes one byte to an I/O address. Writes reach the port in program order;
  // a backend may hold them in a buffer until the next read or flush().
  virtual void write_byte(std::uint16_t address, std::uint8_t value) = 0;

  // Reads one byte from an I/O address, after all earlier writes took effect.
  virtual std::uint8_t read_byte(std::uint16_t address) = 0;

  // Queued reads: asks for a read whose answer is collected later, so that a
  // backend that pays a round trip per read can send many scans before it
  // waits. The read still happens at its place among the writes. A backend may
  // take in answers that have already come while it sends, but never waits
  // for them here (except to keep its buffers from filling).
  virtual void queue_read(std::uint16_t address) { queued_answers_.push_back(read_byte(address)); }

  // Hands over the answers of all reads queued since the last call, in order,
  // waiting for those still on their way.
  virtual void collect_reads(std::vector<std::uint8_t>& answers) {
    answers.swap(queued_answers_);
    queued_answers_.clear();
  }

  // Whether the cable should gather accesses into runs for write_run() rather
  // than call write_byte() and queue_read() for each: worth it where every call
  // costs more than the access itself, as for a remote server; a backend on
  // real pins takes each write as it comes.
  virtual bool takes_runs() const { return false; }

  // A run of accesses in order, as the cable gathers them: each byte is a
  // write of that value to the data register at `base`, except
  // QUEUED_STATUS_READ, which queues a read of the status register (base + 1)
  // as queue_read() does. A backend that pays per call takes the run at once.
  static constexpr std::uint8_t QUEUED_STATUS_READ = 0xFF;  // the data register's bits 4-7 are never set
  virtual void write_run(std::uint16_t base, const std::vector<std::uint8_t>& run) {
    const auto status = static_cast<std::uint16_t>(base + 1);
    for (std::uint8_t value : run) {
      if (value == QUEUED_STATUS_READ) {
        queue_read(status);
      } else {
        write_byte(base, value);
      }
    }
  }

  // Sends any held writes to the hardware: before anything that waits on the
  // wall clock (a reset pulse must last on the wire) and before the end.
  virtual void flush() {}

  // Ends the session with the port; called once, after the last access.
  virtual void close() {}

  // True once the backend lost the port for good (a remote server went away,
  // answered nonsense or fell silent), after it said why once. From then on
  // writes go nowhere and every read answers as TDO 0; callers stop scanning.
  virtual bool link_lost() const { return false; }

 protected:
  std::vector<std::uint8_t> queued_answers_;
};

}  // namespace quillox

#endif
