#ifndef QUILLOX_PORT_CABLE_H
#define QUILLOX_PORT_CABLE_H

// The Wiggler-type parallel-port JTAG cable: its pins as the program sees them
// through a port backend.
//
//   data register (base):       bit 0 target reset (0 = asserted), bit 1 TMS,
//                               bit 2 TCK, bit 3 TDI, bits 4-7 always 0
//   status register (base + 1): bit 7 (BUSY) is TDO, inverted by the port
//
// There are no delays: the TCK rate is whatever the port's registers allow.
// Every pin change of the session goes through this class, so a recorder of the
// pins or a second cable wiring belongs here, over any backend.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output/output.h"
#include "output/vcd_writer.h"
#include "port/port_io.h"

namespace quillox {

class Cable {
 public:
  static constexpr std::uint8_t kReleased = 0x01;
  static constexpr std::uint8_t kTms = 0x02;
  static constexpr std::uint8_t kTck = 0x04;
  static constexpr std::uint8_t kTdi = 0x08;
  static constexpr std::uint8_t kTdoInverted = 0x80;

  // Takes the backend and obtains access to the port at `base`. Returns 0, or
  // -1 with `why` set (or left empty) as the backend's open() says; the
  // backend is dropped then.
  int attach(std::unique_ptr<PortIo> port, std::uint16_t base, std::string& why);
  bool attached() const { return port_ != nullptr; }

  // From now on every backend attached is recorded into `wave` (see
  // pin_recorder.h); the file is closed when the cable goes away.
  void record_pins(std::unique_ptr<VcdWriter> wave) { wave_ = std::move(wave); }

  // Sets the TDI level for the next clock (the port is not written).
  void set_tdi(int level) {
    if (level != 0) {
      latch_ |= kTdi;
    } else {
      latch_ &= static_cast<std::uint8_t>(~kTdi);
    }
  }

  // One TCK cycle with the given TMS level: TCK low with TMS/TDI set up, then
  // TCK high, when the target samples TMS and TDI. TCK stays high afterwards.
  void clock(int tms) {
    if (tms != 0) {
      latch_ |= kTms;
    } else {
      latch_ &= static_cast<std::uint8_t>(~kTms);
    }
    if (!gather_runs_) {
      port_->write_byte(base_, latch_);
      port_->write_byte(base_, static_cast<std::uint8_t>(latch_ | kTck));
      return;
    }
    run_.push_back(latch_);
    run_.push_back(static_cast<std::uint8_t>(latch_ | kTck));
    if (run_.size() >= kRunLimit) send_run();
  }
  // Shifts `nbits` bits of `data` (bit 0 of byte 0 first; zeros for null) in
  // the way set_tdi() and clock() per bit would, TMS low but for the last
  // bit, queuing a TDO sample after each clock when `sample` is set. One pass
  // for a backend that takes runs.
  void shift(const std::uint8_t* data, int nbits, bool sample);

  // Samples TDO now: 1 when status bit 7 reads 0.
  int get_tdo() {
    send_run();
    return (port_->read_byte(status_address()) & kTdoInverted) != 0 ? 0 : 1;
  }
  // Queues a TDO sample whose value collect_tdo() hands over later, so a
  // remote backend can send many scans before waiting for their answers.
  void queue_tdo() {
    if (!gather_runs_) {
      port_->queue_read(status_address());
      return;
    }
    run_.push_back(PortIo::QUEUED_STATUS_READ);
    if (run_.size() >= kRunLimit) send_run();
  }
  // The queued samples since the last call, 0 or 1 each, in order; waits for
  // those still on their way.
  void collect_tdo(std::vector<std::uint8_t>& samples);

  // True once the backend lost the port for good (it has said why).
  bool link_lost() const { return port_ != nullptr && port_->link_lost(); }

  // Asserted: the data register goes to 0 (reset low; TCK, TMS, TDI low).
  // Released: it goes to 0x01. The next clock() releases the line again, as
  // the latch keeps reset released.
  void set_reset(bool asserted) {
    const std::uint8_t value = asserted ? std::uint8_t{0x00} : kReleased;
    if (gather_runs_) {
      run_.push_back(value);
    } else {
      port_->write_byte(base_, value);
    }
  }

  // Sends held writes to the port (before a wait, and at the end).
  void flush() {
    if (port_ == nullptr) return;
    send_run();
    port_->flush();
  }

  // Releases the reset line, leaving the data register at 0x01, and ends the
  // session with the port. Nothing happens when no backend is attached.
  void close();

  std::uint16_t base() const { return base_; }
  std::uint8_t latch() const { return latch_; }

 private:
  std::uint16_t status_address() const { return static_cast<std::uint16_t>(base_ + 1); }
  // Hands the gathered accesses to the backend in one call.
  void send_run() {
    if (run_.empty()) return;
    port_->write_run(base_, run_);
    run_.clear();
  }

  // Accesses are gathered in order and handed over in runs of about this many.
  static constexpr std::size_t kRunLimit = 4096;

  std::uint16_t base_ = 0x378;
  // The data register apart from TCK.
  std::uint8_t latch_ = kReleased;
  // Accesses not yet handed to the backend, when it takes runs.
  bool gather_runs_ = false;
  std::vector<std::uint8_t> run_;
  // Declared before the backend, which may record into it, so it outlives it.
  std::unique_ptr<VcdWriter> wave_;
  std::unique_ptr<PortIo> port_;
};

// Chooses the backend by name and attaches it to the cable. Names: "lpt1" (also
// for a null or empty name), "lpt2", "lpt3" and their second spellings
// "/dev/parport0".."/dev/parport2", any case, for direct port I/O;
// "tcp:HOST:PORT" and "unix:PATH" for a remote_bitbang server. With -v the
// port line is written. Returns 0, or -1 after writing whatever this layer has
// to say.
int open_cable(Cable& cable, Output& out, const char* name);

// The same with a given backend (the in-memory port of the tests); the name
// still chooses the base address and the port line.
int open_cable_on(Cable& cable, Output& out, std::unique_ptr<PortIo> port, const char* name);

}  // namespace quillox

#endif
