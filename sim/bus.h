// What the core's memory interface reaches: a chip's whole memory map, internal memories and
// peripherals alike. Each chip model builds its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qsim {

class Bus {
 public:
  virtual ~Bus() = default;
  // The aligned word that holds the address, little-endian, without side effects (what a
  // breakpoint comparator or the watchpoint's other byte lanes see).
  virtual std::uint32_t read_word(std::uint32_t address) const = 0;
  // A bus read of `size` bytes (1, 2 or 4) at `address` aligned down to the size, zero-
  // extended. A device may change state when read.
  virtual std::uint32_t read(std::uint32_t address, int size) = 0;
  // A bus write from the core, by size 1, 2 or 4 at the (aligned-down) address.
  virtual void write(std::uint32_t address, std::uint32_t value, int size) = 0;
  // Places bytes straight into whichever memory holds all of [address, address + length),
  // as a programmer would before power-on. False, and nothing written, when the range is
  // not wholly inside one memory.
  virtual bool load(std::uint32_t address, const std::uint8_t* bytes, std::size_t length) = 0;
  // The memories `load` accepts, in the order messages name them.
  struct Region {
    const char* name;
    std::uint32_t base, size;
  };
  virtual std::vector<Region> load_regions() const = 0;
};

}  // namespace qsim
