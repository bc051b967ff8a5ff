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
#include "base/result.h"
#include "board/board.h"
#include "gdb/watch_cover.h"

namespace quillox {

// GDB's memory map document for the board: RAM and io regions as ram (GDB
// knows no io type; the server never caches or reads ahead), rom as rom, flash
// as one element per run of sectors of one size in each bank (flash outside
// any bank as rom).
std::string memory_map_xml(const Board& board);

// GDB's target description: the ARM core registers r0-r12, sp, lr, pc, cpsr
// (numbers 0-15 and 25), then the banked registers and SPSRs as a feature of
// their own (numbers 26 on, in banked_registers() order).
std::string target_description_xml();

// GDB's numbers for the PC, the CPSR and the first banked register.
constexpr std::uint32_t GDB_REG_PC = 15;
constexpr std::uint32_t GDB_REG_CPSR = 25;
constexpr std::uint32_t GDB_REG_FIRST_BANKED = 26;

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

// Why the core stopped, as far as the host can tell: the ARM7TDMI's debug
// status does not say which unit matched, nor the address a watchpoint saw.
// A stop at a breakpoint's address is blamed on it; another stop while
// watchpoints were armed is blamed on the one whose bytes changed (write
// watchpoints), else on the first read or access watchpoint.
enum class StopReason { Trap, SoftwareBreakpoint, HardwareBreakpoint, WriteWatch, ReadWatch, AccessWatch };

struct StopInfo {
  StopReason reason = StopReason::Trap;
  std::uint32_t watch_address = 0;  // the watchpoint's first byte, for the watch reasons
};

class GdbTarget {
 public:
  GdbTarget(ArmCore& core, const Board& board) : core_(core), board_(board) {}

  ArmCore& core() { return core_; }
  const Board& board() const { return board_; }

  // Stops the core if it runs (its units given back first).
  Status ensure_stopped();

  // Memory as bytes; refused outside the map or when the core does not answer.
  Expected<std::string> read_memory(std::uint32_t address, std::uint32_t length);
  // Writes into RAM and io regions only.
  Status write_memory(std::uint32_t address, const std::string& bytes);

  // A register by GDB's number: the cached R0-R15 and CPSR, or a banked
  // register (from the cache when it is the stopped mode's own, else from the
  // core). Refused for a number not described, or when the core cannot reach it.
  Expected<std::uint32_t> read_register(std::uint32_t number);
  Status write_register(std::uint32_t number, std::uint32_t value);

  // Adds or removes a point. Adding is refused when the units do not suffice
  // (a watchpoint is laid on them exactly, or, for a write watchpoint, on a
  // wider block whose hits without a change are not reported) or the address
  // cannot hold it (a software breakpoint outside RAM).
  Status add_point(PointKind kind, std::uint32_t address, std::uint32_t length);
  Status remove_point(PointKind kind, std::uint32_t address, std::uint32_t length);
  // Takes every point out (software breakpoints restored, units given back).
  Status clear_points();

  // Arms the units for the points and lets the core run.
  Status resume();
  // Lets the core run one instruction and arms the units to stop after it. The
  // step takes both units, so a write watchpoint is checked by its bytes: a step
  // that changed them stops as that watchpoint's hit.
  Status step();
  // Reads the debug status once; when the core has stopped, gives the units
  // back and reads its registers. True once stopped; false while it runs (also
  // after a write watchpoint hit that changed none of its bytes: the core is
  // then let run on). Refused when the registers cannot be read.
  Expected<bool> poll_stopped();
  // Why the last stop that poll_stopped() saw happened.
  const StopInfo& last_stop() const { return last_stop_; }
  // Stops a running core (the interrupt).
  Status interrupt();
  // Switches off and gives back the units the points and steps use (the core may run).
  void disarm();

  bool stepping() const { return stepping_; }

 private:
  // A point laid on units: which settings, for which point.
  struct ArmedPoint {
    DebugPoint point;
    WatchCover cover;
    std::string old_bytes;  // a write watchpoint's bytes when the core was let run
    bool have_old_bytes = false;
  };
  // How the points would sit on `available` units, or why they do not fit.
  Expected<std::vector<ArmedPoint>> lay_out(const std::vector<DebugPoint>& points, int available) const;
  StopInfo blame_stop(bool& run_on);
  // The write watchpoints' bytes before a step, and the stop they explain after it.
  void snapshot_write_watches();
  StopInfo blame_step();
  Status read_words(std::uint32_t address, std::size_t count, std::vector<std::uint32_t>& words);

  ArmCore& core_;
  const Board& board_;
  std::vector<DebugPoint> points_;
  std::vector<ArmedPoint> armed_;
  std::vector<ArmedPoint> step_watches_;
  StopInfo last_stop_;
  bool stepping_ = false;
  std::uint32_t step_from_ = 0;
  bool step_thumb_bl_ = false;
};

}  // namespace quillox

#endif
