#include "gdb/watch_cover.h"

#include <algorithm>
#include <cstddef>
#include <set>

namespace quillox {

namespace {

// Ranges up to this long are searched for an exact cover among all blocks and
// access sizes near them; the search stays well under a millisecond.
constexpr std::uint64_t kSearchedLength = 64;

// MAS values: byte 0, halfword 1, word 2.
constexpr std::uint32_t kSizeCodes[] = {0, 1, 2};
constexpr std::uint32_t kSizeBytes[] = {1, 2, 4};

// What one unit compares: an aligned block of addresses and some of the MAS bits.
struct Term {
  std::uint64_t base = 0;
  std::uint64_t size = 1;          // the block, a power of two
  std::uint32_t mas_value = 0;     // compared MAS bits must equal these
  std::uint32_t mas_compared = 0;  // which MAS bits are compared
};

// The MAS choices a unit can make: any size, one size, or one of two bits.
struct MasChoice {
  std::uint32_t value;
  std::uint32_t compared;
};
constexpr MasChoice kMasChoices[] = {
    {0, 0},  // any size
    {0, 3},  // bytes
    {1, 3},  // halfwords
    {2, 3},  // words
    {0, 2},  // bytes and halfwords
    {0, 1},  // bytes and words
};

struct Access {
  std::uint64_t address;
  std::uint32_t mas;
};

using Bits = std::vector<std::uint64_t>;

bool is_subset(const Bits& a, const Bits& b) {
  for (std::size_t k = 0; k < a.size(); ++k) {
    if ((a[k] & ~b[k]) != 0) return false;
  }
  return true;
}

bool is_empty(const Bits& a) {
  return std::all_of(a.begin(), a.end(), [](std::uint64_t w) { return w == 0; });
}

WatchUnitSetting setting_for(WatchDirection direction, std::uint64_t base, std::uint64_t size, std::uint32_t mas_value,
                             std::uint32_t mas_compared) {
  WatchUnitSetting unit;
  unit.address_value = static_cast<std::uint32_t>(base);
  unit.address_mask = static_cast<std::uint32_t>(size - 1);
  unit.control_value = WATCH_CONTROL_ENABLE | WATCH_CONTROL_DATA |
                       ((mas_value & mas_compared) << WATCH_CONTROL_SIZE_SHIFT) |
                       (direction == WatchDirection::Write ? WATCH_CONTROL_WRITE : 0u);
  unit.control_mask = WATCH_CONTROL_MASK_ALL & ~WATCH_CONTROL_DATA & ~(mas_compared << WATCH_CONTROL_SIZE_SHIFT);
  if (direction != WatchDirection::Access) unit.control_mask &= ~WATCH_CONTROL_WRITE;
  return unit;
}

WatchUnitSetting setting_for(WatchDirection direction, const Term& term) {
  return setting_for(direction, term.base, term.size, term.mas_value, term.mas_compared);
}

std::uint64_t round_up_power_of_two(std::uint64_t n) {
  std::uint64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

WatchCover widened_watch_cover(WatchDirection direction, std::uint32_t address, std::uint32_t length) {
  const std::uint64_t end = std::uint64_t{address} + std::max<std::uint32_t>(length, 1);
  std::uint64_t span = 1;
  while (span < (std::uint64_t{1} << 32) && (address & ~(span - 1)) + span < end) span <<= 1;
  WatchCover cover;
  cover.settings.push_back(setting_for(direction, address & ~(span - 1), span, 0, 0));
  // Exact when the block is the range itself and at least a word: every
  // access inside it touches it.
  cover.exact = span == length && span >= 4 && (address & (span - 1)) == 0;
  return cover;
}

bool exact_watch_cover(WatchDirection direction, std::uint32_t address, std::uint32_t length, WatchCover& cover) {
  if (length == 0) length = 1;
  const std::uint64_t start = address;
  const std::uint64_t end = start + length;
  if (end > (std::uint64_t{1} << 32)) return false;
  const WatchCover block = widened_watch_cover(direction, address, length);
  if (block.exact) {
    cover = block;
    return true;
  }
  if (length > kSearchedLength) return false;

  // Every aligned access in a window around the range's words, and which of
  // them touch the range.
  const std::uint64_t hull_start = start & ~std::uint64_t{3};
  const std::uint64_t hull_end = (end + 3) & ~std::uint64_t{3};
  const std::uint64_t window_block = round_up_power_of_two(2 * (hull_end - hull_start));
  const std::uint64_t window_start = hull_start & ~(window_block - 1);
  const std::uint64_t window_end =
      std::min((hull_end + window_block - 1) & ~(window_block - 1), std::uint64_t{1} << 32);
  std::vector<Access> accesses;
  for (std::uint64_t a = window_start; a < window_end; ++a) {
    for (std::size_t s = 0; s < 3; ++s) {
      if (a % kSizeBytes[s] == 0) accesses.push_back({a, kSizeCodes[s]});
    }
  }
  const std::size_t words = (accesses.size() + 63) / 64;
  auto bits_of = [&](auto&& matches) {
    Bits bits(words, 0);
    for (std::size_t k = 0; k < accesses.size(); ++k) {
      if (matches(accesses[k])) bits[k / 64] |= std::uint64_t{1} << (k % 64);
    }
    return bits;
  };
  const Bits wanted = bits_of([&](const Access& a) {
    const std::uint64_t size = kSizeBytes[a.mas];
    return a.address < end && a.address + size > start;
  });

  // Every term inside the window, without two that match the same accesses.
  std::vector<Term> terms;
  std::vector<Bits> matched;
  std::set<Bits> seen;
  for (std::uint64_t size = 1; size <= window_block; size <<= 1) {
    for (std::uint64_t base = window_start; base < window_end; base += size) {
      for (const MasChoice& mas : kMasChoices) {
        const Term term{base, size, mas.value, mas.compared};
        Bits bits = bits_of([&](const Access& a) {
          return a.address >= base && a.address < base + size && ((a.mas ^ mas.value) & mas.compared) == 0;
        });
        if (is_empty(bits) || !seen.insert(bits).second) continue;
        terms.push_back(term);
        matched.push_back(std::move(bits));
      }
    }
  }

  cover = WatchCover{};
  cover.exact = true;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (matched[i] == wanted) {
      cover.settings = {setting_for(direction, terms[i])};
      return true;
    }
  }
  // Two units, either matching.
  std::vector<std::size_t> inside;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (is_subset(matched[i], wanted)) inside.push_back(i);
  }
  for (std::size_t x = 0; x < inside.size(); ++x) {
    for (std::size_t y = x + 1; y < inside.size(); ++y) {
      const Bits& a = matched[inside[x]];
      const Bits& b = matched[inside[y]];
      bool equal = true;
      for (std::size_t k = 0; k < words && equal; ++k) equal = (a[k] | b[k]) == wanted[k];
      if (!equal) continue;
      cover.settings = {setting_for(direction, terms[inside[x]]), setting_for(direction, terms[inside[y]])};
      return true;
    }
  }
  // Both units tied: unit 0 matches where unit 1 does too (AND) or where it
  // does not (AND NOT). Unit 1 is not enabled: it only drives unit 0's RANGE input.
  std::vector<std::size_t> around;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (is_subset(wanted, matched[i])) around.push_back(i);
  }
  auto tie = [&](std::size_t zero, std::size_t one, bool and_not) {
    WatchUnitSetting unit0 = setting_for(direction, terms[zero]);
    unit0.control_mask &= ~WATCH_CONTROL_RANGE;
    if (!and_not) unit0.control_value |= WATCH_CONTROL_RANGE;
    WatchUnitSetting unit1 = setting_for(direction, terms[one]);
    unit1.control_value &= ~WATCH_CONTROL_ENABLE;
    cover.settings = {unit0, unit1};
    cover.tied = true;
  };
  for (std::size_t zero : around) {
    for (std::size_t one : around) {
      if (one == zero) continue;
      bool equal = true;
      for (std::size_t k = 0; k < words && equal; ++k) equal = (matched[zero][k] & matched[one][k]) == wanted[k];
      if (!equal) continue;
      tie(zero, one, false);
      return true;
    }
    for (std::size_t one = 0; one < terms.size(); ++one) {
      bool fits = true;
      for (std::size_t k = 0; k < words && fits; ++k) {
        const std::uint64_t extra = matched[zero][k] & ~wanted[k];
        fits = (matched[one][k] & wanted[k]) == 0 && (extra & ~matched[one][k]) == 0;
      }
      if (!fits) continue;
      tie(zero, one, true);
      return true;
    }
  }
  return false;
}

}  // namespace quillox
