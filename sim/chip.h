// A chip model: what makes one ARM7TDMI part differ from another as a debugger and a program
// see it. The board around it (the TAP, EmbeddedICE, the core, the reset lines) is common;
// the chip gives the TAP's IDCODE, the memory map with its peripherals, the interrupt lines
// into the core, boot ROM services, and what its reset does. `--chip NAME` picks one.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arm_core.h"
#include "bus.h"
#include "bus_device.h"

namespace qsim {

class FlashMode;
struct Memory;

struct ChipOptions {
  std::uint32_t flash_id = 0x00C22249;  // quillox: the NOR flash's autoselect codes
  std::FILE* uart = stderr;             // where a chip's serial port output goes
};

class Chip : public TrapHandler {
 public:
  virtual ~Chip() = default;
  virtual std::string_view name() const = 0;
  virtual std::uint32_t idcode() const = 0;
  // The memory map the core's bus reaches.
  virtual Bus& bus() = 0;
  // The chip's reset released: devices and memory map back to their reset state. The core
  // then starts at address 0 in supervisor mode.
  virtual void reset() {}

  // The interrupt controller's outputs, watched by the core; null when the chip has none.
  virtual const InterruptLines* interrupt_lines() const { return nullptr; }
  // Peripherals that count with the core clock. A chip without them is never ticked.
  virtual bool clocked() const { return false; }
  virtual void tick(std::uint64_t /*cycles*/) {}
  virtual std::uint64_t cycles_to_event() const { return BusDevice::kNever; }
  // Boot ROM services run by the simulator instead of ROM code.
  struct TrapWindow {
    std::uint32_t base = 0, size = 0;
  };
  virtual TrapWindow trap_window() const { return {}; }
  void on_trap(ArmCore&, std::uint32_t) override {}

  // The quillox board's own parts: its memory struct and the flash-programming scan
  // chains 12 and 13. Other chips have neither.
  virtual Memory* board_memory() { return nullptr; }
  virtual FlashMode* flash_mode() { return nullptr; }
};

// The chips `--chip` accepts, the default first.
std::vector<std::string_view> chip_names();
// Null for a name not in chip_names().
std::unique_ptr<Chip> make_chip(std::string_view name, const ChipOptions& options);

}  // namespace qsim
