// Peripherals of the LPC214x (NXP UM10139) as bus devices: the 32-bit timer ("Timer/Counter0
// and Timer/Counter1") and the UART's transmit side ("UART0").
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>

#include "bus_device.h"

namespace qsim {

// Timer0/1: a prescale counter and the timer counter counting PCLK, four match registers
// each able to raise its interrupt flag, reset the counter or stop it (MCR). Capture and
// external match outputs are not modelled.
class LpcTimer final : public BusDevice {
 public:
  std::uint32_t read(std::uint32_t offset, int size) override;
  void write(std::uint32_t offset, std::uint32_t value, int size) override;
  void tick(std::uint64_t cycles) override;
  std::uint64_t cycles_to_event() const override;
  void reset() override { *this = LpcTimer(pclk_divider_); }

  explicit LpcTimer(std::uint32_t pclk_divider = 4) : pclk_divider_(pclk_divider) {}
  // Core clocks per PCLK (VPBDIV: 4 after reset, 1 or 2).
  void set_pclk_divider(std::uint32_t divider) { pclk_divider_ = divider; }
  // The interrupt request to the VIC: any match flag set in IR.
  bool interrupt() const { return ir_ != 0; }

 private:
  bool counting() const { return (tcr_ & 3) == 1; }
  void count_one();

  std::uint32_t pclk_divider_;
  std::uint32_t ir_ = 0, tcr_ = 0, tc_ = 0, pr_ = 0, pc_ = 0, mcr_ = 0, ctcr_ = 0;
  std::array<std::uint32_t, 4> mr_{};
  std::uint64_t residue_ = 0;  // core clocks not yet making a whole PCLK
};

// UART0's transmitter: bytes written to THR go out at once to `out` (the line is never
// busy, so LSR always shows THRE and TEMT); the divisor latch and line control are kept.
// Nothing is ever received.
class LpcUart final : public BusDevice {
 public:
  explicit LpcUart(std::FILE* out) : out_(out) {}
  std::uint32_t read(std::uint32_t offset, int size) override;
  void write(std::uint32_t offset, std::uint32_t value, int size) override;
  void reset() override { *this = LpcUart(out_); }

 private:
  bool dlab() const { return (lcr_ & 0x80) != 0; }
  std::FILE* out_;
  std::uint32_t lcr_ = 0, ier_ = 0, dll_ = 1, dlm_ = 0, scr_ = 0, fdr_ = 0x10;
};

}  // namespace qsim
