#ifndef QUILLOX_TESTS_SUPPORT_MEMORY_PORT_H
#define QUILLOX_TESTS_SUPPORT_MEMORY_PORT_H

// An in-memory parallel port for tests and benchmarks: it records every byte
// written with its address and answers status reads from a script, then from a
// pin-level model of the target, then with a fixed byte.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "port/port_io.h"

namespace quillox {

struct PortAccess {
  bool is_write;
  std::uint16_t address;
  std::uint8_t value;
  bool operator==(const PortAccess&) const = default;
};

// A target as seen from the port's pins: it sees each data-register byte and
// answers the status register.
struct PinModel {
  virtual ~PinModel() = default;
  virtual void on_data_write(std::uint8_t value) = 0;
  virtual std::uint8_t status_byte() = 0;
};

class MemoryPort final : public PortIo {
 public:
  // Whether open() grants port access (false imitates a missing driver or privilege).
  bool grant_access = true;
  // Whether accesses are recorded, and the data writes hashed (below);
  // benchmarks turn both off.
  bool recording = true;
  bool hashing = true;
  std::vector<PortAccess> accesses;
  // Status bytes answered first, one per read.
  std::deque<std::uint8_t> scripted_status;
  // Consulted when the script is empty; not owned.
  PinModel* model = nullptr;
  // Answered when neither script nor model gives a byte: bit 7 set reads as TDO 0.
  std::uint8_t idle_status = 0x80;
  std::uint16_t base = 0;
  // Every data-register byte written, folded into a 64-bit FNV-1a hash and
  // counted, also while recording is off: a whole command's pin sequence in a
  // value a test can keep as its reference.
  std::uint64_t data_write_hash = 14695981039346656037ull;
  std::uint64_t data_write_count = 0;
  // Times the host waited for queued answers (collect_reads), each a round
  // trip on a remote link.
  int collect_calls = 0;
  int open_calls = 0;
  int flush_calls = 0;
  bool closed = false;

  Status open(std::uint16_t port_base) override;
  void write_byte(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t read_byte(std::uint16_t address) override;
  void collect_reads(std::vector<std::uint8_t>& answers) override {
    ++collect_calls;
    PortIo::collect_reads(answers);
  }
  void flush() override { ++flush_calls; }
  // What a backend does when it loses the port.
  void lose_link() { lost_ = true; }
  bool link_lost() const override { return lost_; }
  void close() override { closed = true; }

  // The data-register bytes written, in order (the status reads left out).
  std::vector<std::uint8_t> data_writes() const;
  int status_reads() const;

 private:
  bool lost_ = false;
};

}  // namespace quillox

#endif
