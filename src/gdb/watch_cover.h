#ifndef QUILLOX_GDB_WATCH_COVER_H
#define QUILLOX_GDB_WATCH_COVER_H

// How the EmbeddedICE watchpoint units can watch a range of bytes.
//
// A unit compares the address under a mask (so it matches an aligned
// power-of-two block), the access size (MAS) and the direction; unit 0 can
// also require unit 1's match (RANGE) or its absence. The core's data accesses
// are naturally aligned bytes, halfwords and words, so an access at A of size
// S touches the range when [A, A + S) and the range overlap: a word store to a
// range's word touches it even when the range is a single byte of it.
//
// An exact cover matches exactly the accesses that touch the range, using one
// unit, two independent units, or both units tied (unit 0 AND / AND NOT unit
// 1). Where none exists (or the units are wanted elsewhere) the smallest
// aligned block holding the range is watched; it also matches accesses to the
// neighbouring bytes, so only write watchpoints use it, and a hit whose
// watched bytes did not change is not reported.

#include <cstdint>
#include <vector>

#include "arm/ice.h"

namespace quillox {

enum class WatchDirection { Write, Read, Access };

struct WatchCover {
  // One or two unit settings. When `tied`, settings[0] must go to unit 0 and
  // settings[1] to unit 1 (whose match unit 0 sees); otherwise any unit serves.
  std::vector<WatchUnitSetting> settings;
  bool tied = false;
  bool exact = false;
};

// The exact cover with the fewest units, if there is one. Ranges longer than
// 64 bytes are covered only when they are an aligned power-of-two block.
bool exact_watch_cover(WatchDirection direction, std::uint32_t address, std::uint32_t length, WatchCover& cover);

// One unit on the smallest aligned power-of-two block holding the range.
WatchCover widened_watch_cover(WatchDirection direction, std::uint32_t address, std::uint32_t length);

}  // namespace quillox

#endif
