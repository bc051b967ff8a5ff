#ifndef QUILLOX_GDB_TARGET_H
#define QUILLOX_GDB_TARGET_H

// What the GDB server does to the board through the ARM debug core: the
// board's memory map, memory reads and writes (blocks of words at system
// speed), the breakpoints and watchpoints GDB asks for, laid out on the two
// EmbeddedICE watchpoint units, and running, stepping and stopping the core.

#include <cstdint>
#include <string>
#include <vector>

#include "arm/arm_core.h"
#include "board/board.h"

namespace quillox {

// GDB's memory map document for the board: RAM and io regions as ram (GDB
// knows no io type; the server never caches or reads ahead), rom as rom, flash
// as one element per run of sectors of one size in each bank (flash outside
// any bank as rom).
std::string memory_map_xml(const Board& board);

// GDB's target description: the ARM core registers r0-r12, sp, lr, pc, cpsr.
std::string target_description_xml();

enum class PointKind { Software, Hardware, WriteWatch, ReadWatch, AccessWatch };

struct DebugPoint {
  PointKind kind;
  std::uint32_t address;
  std::uint32_t length;
  std::uint32_t saved = 0;  // a software breakpoint's original bytes
};

// The value written over an instruction for a software breakpoint (as a word
// for ARM code, its low half for Thumb code); one watchpoint unit matches its
// fetch anywhere.
constexpr std::uint32_t SOFTWARE_BREAKPOINT_WORD = 0xDEEEDEEE;

enum class StopCause { None, Stopped, Failed };

class GdbTarget {
 public:
  GdbTarget(ArmCore& core, const Board& board) : core_(core), board_(board) {}

  ArmCore& core() { return core_; }
  const Board& board() const { return board_; }

  // Stops the core if it runs (its units disarmed first). 0 or -1.
  int ensure_stopped();

  // Memory as bytes; -1 outside the map or when the core does not answer.
  int read_memory(std::uint32_t address, std::uint32_t length, std::string& bytes);
  // Writes into RAM and io regions only.
  int write_memory(std::uint32_t address, const std::string& bytes);

  // Adds or removes a point. Adding: 0, -1 when the units do not suffice or
  // the address cannot hold it (a software breakpoint outside RAM).
  int add_point(PointKind kind, std::uint32_t address, std::uint32_t length);
  int remove_point(PointKind kind, std::uint32_t address, std::uint32_t length);
  // Takes every point out (software breakpoints restored, units disarmed).
  void clear_points();

  // Arms the units for the points and lets the core run.
  void resume();
  // Lets the core run one instruction and arms the units to stop after it.
  void step();
  // Reads the debug status once; when the core has stopped, disarms the units
  // and reads its registers. True once stopped.
  bool poll_stopped();
  // Stops a running core (the interrupt). 0 or -1.
  int interrupt();
  // Disarms both units (the core may run).
  void disarm();

  // The address of the watchpoint the last stop can be blamed on, if any.
  bool stepping() const { return stepping_; }

 private:
  struct UnitSetting {
    std::uint32_t address_value = 0;
    std::uint32_t address_mask = 0xFFFFFFFF;
    std::uint32_t data_value = 0;
    std::uint32_t data_mask = 0xFFFFFFFF;
    std::uint32_t control_value = 0;
    std::uint32_t control_mask = 0xFF;
  };
  int units_needed(const std::vector<DebugPoint>& points) const;
  std::vector<UnitSetting> unit_settings() const;
  void program_unit(int unit, const UnitSetting& setting);
  int read_words(std::uint32_t address, std::size_t count, std::vector<std::uint32_t>& words);
  int write_words(std::uint32_t address, const std::vector<std::uint32_t>& words);

  ArmCore& core_;
  const Board& board_;
  std::vector<DebugPoint> points_;
  bool stepping_ = false;
  std::uint32_t step_from_ = 0;
  bool step_thumb_bl_ = false;
};

}  // namespace quillox

#endif
