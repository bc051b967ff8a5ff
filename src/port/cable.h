#ifndef QUILLOX_PORT_CABLE_H
#define QUILLOX_PORT_CABLE_H

// The JTAG cable as the TAP sequencer sees it: TDI and TMS levels latched for
// the next clock, TCK cycles, TDO samples and the target's reset line, over
// the pins of a backend (jtag_pins.h).
//
// There are no delays: the TCK rate is whatever the backend allows. Every pin
// change of the session goes through this class, so a recorder of the pins
// belongs here, over any backend.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "output/output.h"
#include "output/vcd_writer.h"
#include "port/adapter.h"
#include "port/jtag_pins.h"
#include "port/port_io.h"

namespace quillox {

class Cable {
 public:
  // Takes the backend and obtains its pins. On failure the backend is dropped
  // and the error says why (or is empty when the platform gives no reason).
  Status attach(std::unique_ptr<JtagPins> pins);
  bool attached() const { return pins_ != nullptr; }

  // From now on every backend attached is recorded into `wave` (see
  // pin_recorder.h); the file is closed when the cable goes away.
  void record_pins(std::unique_ptr<VcdWriter> wave) { wave_ = std::move(wave); }

  // Sets the TDI level for the next clock (nothing is written).
  void set_tdi(int level) {
    if (level != 0) {
      levels_ |= kPinTdi;
    } else {
      levels_ &= static_cast<PinLevels>(~kPinTdi);
    }
  }

  // One TCK cycle with the given TMS level: TCK low with TMS/TDI set up, then
  // TCK high, when the target samples TMS and TDI. TCK stays high afterwards.
  void clock(int tms) {
    if (tms != 0) {
      levels_ |= kPinTms;
    } else {
      levels_ &= static_cast<PinLevels>(~kPinTms);
    }
    pins_->write(levels_);
    pins_->write(static_cast<PinLevels>(levels_ | kPinTck));
  }

  // Shifts `nbits` bits of `data` (bit 0 of byte 0 first; zeros for null) as
  // set_tdi() and clock() per bit would, TMS low but for the last bit, asking
  // for a TDO sample after each clock when `sample` is set.
  void shift(const std::uint8_t* data, int nbits, bool sample);

  // Samples TDO now and waits for it.
  int get_tdo() { return pins_->read_tdo(); }
  // Asks for a TDO sample whose value collect_tdo() hands over later, so a
  // remote backend can send many scans before waiting for their answers.
  void queue_tdo() { pins_->sample_tdo(); }
  // The samples asked for since the last call, 0 or 1 each, in order; waits
  // for those still on their way.
  void collect_tdo(std::vector<std::uint8_t>& samples) { pins_->collect_tdo(samples); }

  // True once the backend lost the pins for good (it has said why).
  bool link_lost() const { return pins_ != nullptr && pins_->link_lost(); }

  // Asserted: nSRST goes low, TCK, TMS and TDI low with it. Released: nSRST
  // high, the others low. The latched levels keep nSRST released, so the next
  // clock() releases the line again.
  void set_reset(bool asserted) { pins_->write(asserted ? kPinNtrst : static_cast<PinLevels>(kPinNtrst | kPinNsrst)); }

  // Drives nSRST and nTRST (asserted: low) and keeps them so through later
  // clocks, until held otherwise: the TAP can be worked while the system is
  // held in reset. TCK goes low.
  void hold_reset_lines(bool srst_asserted, bool trst_asserted) {
    levels_ |= static_cast<PinLevels>(kPinNtrst | kPinNsrst);
    if (srst_asserted) levels_ &= static_cast<PinLevels>(~kPinNsrst);
    if (trst_asserted) levels_ &= static_cast<PinLevels>(~kPinNtrst);
    pins_->write(levels_);
  }

  // Sends held writes on (before a wait, and at the end).
  void flush() {
    if (pins_ != nullptr) pins_->flush();
  }

  // Releases the reset line and ends the session with the pins. Nothing
  // happens when no backend is attached.
  void close();

  // The board's TCK limit in kHz (0: none), applied to the parallel-port
  // backends opened after it is set. A remote_bitbang server sets its own
  // rate: nothing is paced there.
  void set_max_tck_khz(unsigned khz) { max_tck_khz_ = khz; }
  unsigned max_tck_khz() const { return max_tck_khz_; }

  // The I/O address of the parallel port in use (0x378 until one is opened).
  std::uint16_t base() const { return base_; }
  void set_base(std::uint16_t base) { base_ = base; }
  // The output levels latched for the next clock, TCK aside.
  PinLevels levels() const { return levels_; }

 private:
  std::uint16_t base_ = 0x378;
  unsigned max_tck_khz_ = 0;
  // TMS and TDI for the next clock; nTRST and nSRST released unless held.
  PinLevels levels_ = kPinNtrst | kPinNsrst;
  // Declared before the backend, which may record into it, so it outlives it.
  std::unique_ptr<VcdWriter> wave_;
  std::unique_ptr<JtagPins> pins_;
};

// Makes the backend `adapter` names, writes the port line with -v ("Wiggler at
// NAME" and where), and attaches it. Failure: an adapter error whose message
// is the reason (empty when there is none to show).
Status open_cable(Cable& cable, Output& out, const AdapterSpec& adapter);

// The same over a given parallel port (the in-memory port of the tests) at the
// base `adapter` names (the cable's present base for a kind without one).
Status open_cable_on(Cable& cable, Output& out, std::unique_ptr<PortIo> registers, const AdapterSpec& adapter);

}  // namespace quillox

#endif
