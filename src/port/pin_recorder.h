#ifndef QUILLOX_PORT_PIN_RECORDER_H
#define QUILLOX_PORT_PIN_RECORDER_H

// Records the JTAG pins as a waveform: pins that pass every operation on to a
// backend and write TCK, TMS, TDI, the reset line and the TDO samples to a VCD
// file. Put in front of any backend (parallel port, remote_bitbang), it leaves
// the cable's per-bit path as it is; without it nothing is recorded and
// nothing costs.
//
// A TDO sample is shown where the target put it out: at the falling TCK edge of
// the clock it was sampled after, so a decoder reading TDO at the next rising
// edge, as JTAG does, sees the bit the tool read. Queued samples are answered
// only when collected, so the changes since the first unanswered one are held
// until then.

#include <cstdio>
#include <memory>

#include "output/vcd_writer.h"
#include "port/jtag_pins.h"

namespace quillox {

// The signals of the waveform, in the order of the file's wires.
enum PinSignal : std::size_t { kWaveTck, kWaveTms, kWaveTdi, kWaveTdo, kWaveReset, kWaveSignals };

// A writer for the cable's pins on `stream` (taken, closed at the end).
std::unique_ptr<VcdWriter> make_pin_waveform(std::FILE* stream);

// `pins` with every operation recorded into `wave`, which must outlive them.
std::unique_ptr<JtagPins> make_pin_recorder(std::unique_ptr<JtagPins> pins, VcdWriter& wave);

}  // namespace quillox

#endif
