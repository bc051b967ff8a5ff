// A scan register of fixed length, shifted one bit per TCK without moving any bits:
// a rotating head marks the bit nearest TDO.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qsim {

struct ShiftRegister {
    std::vector<std::uint8_t> bits;  // one bit per element, index = position once head is 0
    std::size_t head = 0;            // position of the bit next out on TDO
    std::size_t shifted = 0;         // bits shifted since the last capture

    // Start a scan: length bits, all zero, nothing shifted yet.
    void reset(std::size_t length) {
        bits.assign(length == 0 ? 1 : length, 0);
        head = 0;
        shifted = 0;
    }
    std::size_t length() const { return bits.size(); }
    void set(std::size_t position, bool value) { bits[position] = value ? 1 : 0; }
    void set_word(std::size_t first, int count, std::uint32_t value) {  // value bit 0 at `first`
        for (int i = 0; i < count; ++i) set(first + static_cast<std::size_t>(i), (value >> i) & 1u);
    }
    bool out() const { return bits[head] != 0; }
    void shift(bool tdi) {
        bits[head] = tdi ? 1 : 0;
        if (++head == bits.size()) head = 0;
        ++shifted;
    }
    // Bit at a register position (0 nearest TDO) after the shifts so far.
    bool at(std::size_t position) const {
        std::size_t index = head + position;
        if (index >= bits.size()) index -= bits.size();
        return bits[index] != 0;
    }
    // The frame as shifted in: frame bit 0 was shifted first. For a frame shorter than the
    // register the bits sit at its TDI end; a longer one keeps only its last length() bits.
    std::vector<std::uint8_t> frame() const {
        std::size_t count = shifted < bits.size() ? shifted : bits.size();
        std::vector<std::uint8_t> result(count);
        for (std::size_t i = 0; i < count; ++i) result[i] = at(bits.size() - count + i) ? 1 : 0;
        return result;
    }
    std::uint32_t word(std::size_t first, int count) const {  // register positions, bit 0 first
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value |= static_cast<std::uint32_t>(at(first + static_cast<std::size_t>(i))) << i;
        return value;
    }
};

}  // namespace qsim
