#ifndef QUILLOX_TAP_TAP_H
#define QUILLOX_TAP_TAP_H

// The TAP sequencer: walks the target's JTAG TAP controller with the cable's
// pin operations, scans the 4-bit instruction register and data registers of
// any length, selects ARM7TDMI scan chains, and traces every scan bit by bit.
//
// Bit buffers hold the bits of a scan in shift order: bit k is bit (k mod 8) of
// byte (k div 8), so a little-endian 32-bit word is shifted from its bit 0 up.
// Every operation leaves the TAP in Run-Test/Idle, Update-IR or Update-DR, the
// states a scan may start from.
//
// TDO is sampled only for scans whose capture someone asked for, and the host
// waits for those samples only when a caller needs the bits: a scan without
// capture costs two port writes per bit and no read; a deferred capture queues
// its samples and lets more scans go out before anyone waits; an immediate one
// waits at once (collecting every deferred capture before it on the way).
//
// When the backend loses the port for good (it says why once), the scan that
// waits sees it and nothing more is scanned, traced or clocked: every later
// operation is refused and counted in link_faults().

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "output/output.h"
#include "port/cable.h"

namespace quillox {

// ARM7TDMI TAP instructions used by the tool.
constexpr int TAP_SCAN_N = 0x2;
constexpr int TAP_RESTART = 0x4;
constexpr int TAP_INTEST = 0xC;
constexpr int TAP_IDCODE = 0xE;

// "No chain selected": the next select_chain scans whatever it is asked for.
constexpr std::uint8_t NO_CHAIN = 0xFF;

// Where the debugged TAP sits on a chain of several (TDI to TDO), every other
// TAP held in BYPASS: an instruction scan shifts all ones into their
// instruction registers, a data scan one bit through each BYPASS register.
// The bits nearest TDO are shifted first, so the TAPs between the debugged one
// and TDO ("after") come first in every scan.
struct ChainPosition {
  int ir_bits_before = 0;  // instruction bits of the TAPs between TDI and this one
  int ir_bits_after = 0;   // and of those between this one and TDO
  int taps_before = 0;
  int taps_after = 0;

  bool alone() const { return ir_bits_before + ir_bits_after + taps_before + taps_after == 0; }
  bool operator==(const ChainPosition&) const = default;
};

// A deferred capture: the scan went out, and Tap::take() hands over its bits.
struct CaptureTicket {
  std::uint64_t serial = 0;
};

class Tap {
 public:
  Tap(Cable& cable, Output& out) : cable_(cable), out_(out) {}
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  Cable& cable() { return cable_; }
  // The channels the scan trace goes to.
  Output& out() { return out_; }

  // One TCK cycle with the given TMS level (not traced).
  void clock(int tms) {
    if (!link_failed_) cable_.clock(tms);
  }

  // Five clocks with TMS high (Test-Logic-Reset from any state), one with TMS
  // low (Run-Test/Idle). Not traced; the selected chain is not forgotten.
  void reset();

  // The debugged TAP's place on the chain; alone by default. The scans below
  // add the other TAPs' bits, and the trace shows every bit shifted.
  void set_position(const ChainPosition& position);
  const ChainPosition& position() const { return position_; }

  // Loads the low 4 bits of `instruction` into the instruction register; ends in Update-IR.
  void scan_ir(int instruction);

  // Shifts `nbits` (at least 1) bits of `data` (zeros when null) through the
  // selected data register, storing what comes out in `capture` (not sampled
  // at all when null); ends in Update-DR. `capture` and `data` may be the same
  // buffer. With a capture the host waits for it here. An adapter failure with
  // no message (the link's backend has said it) when the link is lost; the
  // capture then holds the data bits, as from TDO 0.
  Status scan_dr(std::uint8_t* capture, const std::uint8_t* data, int nbits);

  // The same scan with nothing sampled and nothing to wait for, for the frames
  // of an exchange that are sent one after another: a lost link refuses it,
  // and the caller learns that from link_failed() where it next needs an
  // answer, rather than after every frame.
  void write_dr(const std::uint8_t* data, int nbits);

  // The same scan with its capture deferred: returns at once, and take() hands
  // over the bits when the caller needs them. Every ticket must be taken.
  CaptureTicket scan_dr_deferred(const std::uint8_t* data, int nbits);

  // Stores a deferred scan's bits into `capture` ((nbits + 7) / 8 bytes, the
  // layout of scan_dr), waiting for them if they have not come yet. An adapter
  // failure with no message when the link was lost before they came, or the
  // ticket's capture was dropped (taken already, or pending when the link was
  // restored).
  Status take(CaptureTicket ticket, std::uint8_t* capture);

  // Whether the backend lost the port: nothing is scanned any more.
  bool link_failed();
  // The cable was opened again after a lost link: scans go out again, from a
  // TAP whose state and selected chain are unknown (reset it next). Captures
  // still pending from before are dropped. link_faults() keeps its count.
  void link_restored();
  // Grows when the link is found lost and with every operation refused after:
  // a caller compares it before and after some work to see whether the link
  // failed it.
  std::uint64_t link_faults() const { return link_faults_; }

  // Selects a scan chain with SCAN_N and INTEST, unless it is the chain last
  // selected. Only the low 8 bits count; NO_CHAIN scans nothing and forgets the
  // selection.
  void select_chain(int chain);

  // Whole-chain scans for the tools that address the chain itself: from
  // Run-Test/Idle, Update-IR or Update-DR to Update-IR or Update-DR, no bits
  // added, with an immediate capture when `capture` is not null. Afterwards no
  // chain counts as selected and the other TAPs are put back into BYPASS
  // before the next data scan. 0, or -1 when the link is lost.
  int scan_chain_ir(std::uint8_t* capture, const std::uint8_t* data, int nbits);
  int scan_chain_dr(std::uint8_t* capture, const std::uint8_t* data, int nbits);

  // The shifting part alone, for a caller that walks the TAP itself: from
  // Shift-IR or Shift-DR, `nbits` bits (the last with TMS high, to Exit1,
  // unless `stay` keeps the TAP shifting for more), traced under `header`.
  // Same capture, result and forgetting as above.
  int shift_raw(const char* header, std::uint8_t* capture, const std::uint8_t* data, int nbits, bool stay = false);

  // A caller walked the chain itself (a vector file): no chain counts as
  // selected, and the other TAPs are put back into BYPASS before the next data scan.
  void chain_disturbed() {
    current_chain_ = NO_CHAIN;
    bypass_lost_ = !position_.alone();
  }

  // The chain last selected, NO_CHAIN for none.
  std::uint8_t current_chain() const { return current_chain_; }

  // Reads the 32-bit identification code through the IDCODE instruction. The
  // instruction register then no longer holds INTEST: no chain counts as
  // selected. The code, or an adapter failure with no message when the link is
  // lost.
  Expected<std::uint32_t> read_idcode();

 private:
  // A capturing scan whose bits are on their way or not yet taken. Its bytes
  // lie in pending_bytes_ from `offset`: the data bytes, each shifted bit
  // replaced by its TDO sample once the samples are in.
  struct PendingCapture {
    std::size_t offset;
    int nbits;
    int skip;        // TDO samples before the capture's own (the TAPs after it)
    int total_bits;  // samples the scan takes in all
    bool arrived;
    bool complete;  // arrived with all its samples
    bool taken;
  };

  // The shifting part of a scan, from Shift-IR or Shift-DR to the Exit1 state;
  // TDO is sampled after every clock when `sample` is set.
  void shift_bits(const std::uint8_t* data, int nbits, bool sample);
  // The same bits with TMS low throughout: the TAP stays in Shift.
  void shift_bits_staying(const std::uint8_t* data, int nbits, bool sample);
  // The trace of a shift: the TDI bits, a space after every eighth.
  void trace_bits(const std::uint8_t* data, int nbits);
  // The scan's bits with the other TAPs' bits around them, in padded_; the
  // capture's own bits start at `after`.
  const std::uint8_t* pad(const std::uint8_t* data, int nbits, int after, int before, bool ones);
  // Queues a capturing scan's entry: its data bytes, where its own samples start.
  CaptureTicket enqueue(const std::uint8_t* data, int nbits, int skip, int total_bits);
  // Puts the other TAPs into BYPASS after a reset or a whole-chain scan.
  void restore_bypass();
  // A whole-chain scan: the walk into Shift-IR (ir) or Shift-DR, the shift, Update.
  int scan_chain(bool ir, std::uint8_t* capture, const std::uint8_t* data, int nbits);
  // Refuses an operation once the link is lost: true then.
  bool refused();
  // Waits for every queued TDO sample and puts it into its pending capture.
  void collect_pending();

  Cable& cable_;
  Output& out_;
  std::uint8_t current_chain_ = NO_CHAIN;
  ChainPosition position_;
  // The other TAPs hold their reset instruction (IDCODE or BYPASS), not
  // BYPASS: the next data scan loads BYPASS into them first.
  bool bypass_lost_ = false;
  std::vector<std::uint8_t> padded_;
  bool link_failed_ = false;
  std::uint64_t link_faults_ = 0;
  // Captures not yet taken, oldest first from pending_head_; serials are
  // consecutive from first_serial_. Everything is reused once all are taken,
  // so the per-bit path allocates nothing once warm.
  std::vector<PendingCapture> pending_;
  std::vector<std::uint8_t> pending_bytes_;
  std::size_t pending_head_ = 0;
  std::size_t first_arriving_ = 0;
  std::uint64_t first_serial_ = 1;
  std::vector<std::uint8_t> samples_;
};

}  // namespace quillox

#endif
