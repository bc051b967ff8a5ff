#include "chain/chain_scan.h"

#include <cstdio>

#include "base/format.h"

namespace quillox {

namespace {

// The longest chain looked at: instruction bits in all, and TAPs. Ones are
// shifted through first to flush the chain, then a single 0 whose return
// shows the length.
constexpr int kFlushBits = 1024;

int bit_at(const std::vector<std::uint8_t>& bits, int k) {
  return (bits[static_cast<std::size_t>(k) / 8] >> (k % 8)) & 1;
}

std::vector<std::uint8_t> ones_with_marker(int nbits, int marker) {
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(nbits + 7) / 8, 0xFF);
  if (marker >= 0) bits[static_cast<std::size_t>(marker) / 8] &= static_cast<std::uint8_t>(~(1u << (marker % 8)));
  return bits;
}

// The first 0 at or after `from` in the capture, or -1.
int first_zero(const std::vector<std::uint8_t>& capture, int from, int nbits) {
  for (int k = from; k < nbits; ++k) {
    if (bit_at(capture, k) == 0) return k;
  }
  return -1;
}

std::string hex32(std::uint32_t value) { return format_text("0x%08lX", static_cast<unsigned long>(value)); }

// An ARM7TDMI (-S) core's IDCODE, whatever its version: part 0xF0F0 or 0xF1F0, manufacturer field 0x787.
bool looks_like_arm7tdmi(std::uint32_t idcode) {
  const std::uint32_t code = idcode & 0x0FFFFFFF;
  return code == 0x0F0F0F0F || code == 0x0F1F0F0F;
}

// Splits the instruction capture (TDO end first) into `count` segments, each
// beginning with the 1, 0 every TAP captures in its two bits nearest TDO.
// Lengths TDO end first, or empty when the patterns do not settle them.
std::vector<unsigned> split_by_patterns(const std::vector<std::uint8_t>& capture, unsigned ir_total,
                                        std::size_t count) {
  std::vector<unsigned> starts;
  for (unsigned k = 0; k + 1 < ir_total; ++k) {
    if (bit_at(capture, static_cast<int>(k)) == 1 && bit_at(capture, static_cast<int>(k) + 1) == 0) {
      starts.push_back(k);
    }
  }
  if (starts.size() != count || starts.empty() || starts.front() != 0) return {};
  std::vector<unsigned> lengths;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const unsigned end = i + 1 < starts.size() ? starts[i + 1] : ir_total;
    lengths.push_back(end - starts[i]);
  }
  return lengths;
}

// Whether lengths (TDO end first) fit the capture: they add up and each segment begins with 1, 0.
bool lengths_fit(const std::vector<std::uint8_t>& capture, unsigned ir_total, const std::vector<unsigned>& lengths) {
  unsigned at = 0;
  for (unsigned length : lengths) {
    if (length < 2 || at + length > ir_total) return false;
    if (bit_at(capture, static_cast<int>(at)) != 1 || bit_at(capture, static_cast<int>(at) + 1) != 0) return false;
    at += length;
  }
  return at == ir_total;
}

}  // namespace

std::string manufacturer_name(std::uint32_t idcode) {
  switch ((idcode >> 1) & 0x7FF) {
    case 0x009: return "Intel";
    case 0x015: return "NXP (Philips)";
    case 0x017: return "Texas Instruments";
    case 0x01F: return "Atmel";
    case 0x020: return "STMicroelectronics";
    case 0x021: return "Lattice";
    case 0x049: return "Xilinx";
    case 0x06E: return "Altera";
    case 0x23B: return "ARM";
    default: return "";
  }
}

ChainFindings find_chain(Tap& tap, const std::vector<BoardTap>* board_chain) {
  ChainFindings findings;
  const int nbits = 2 * kFlushBits + 1;
  const std::vector<std::uint8_t> data = ones_with_marker(nbits, kFlushBits);
  std::vector<std::uint8_t> ir_capture(data.size(), 0);
  std::vector<std::uint8_t> dr_capture(data.size(), 0);

  // Instruction registers: every TAP loads its capture pattern, and the ones
  // shifted in behind the marker leave them all holding BYPASS.
  tap.reset();
  if (tap.scan_chain_ir(ir_capture.data(), data.data(), nbits) != 0) return findings;
  int ones = 0;
  for (int k = 0; k < nbits; ++k) ones += bit_at(ir_capture, k);
  if (ones == nbits) {
    findings.failure =
        "TDO stays high (1) whatever is shifted in: no TAP answers (check the target's power, the cable "
        "and its TDO line)";
    tap.reset();
    return findings;
  }
  if (ones == 0) {
    findings.failure =
        "TDO stays low (0) whatever is shifted in: no TAP answers (check the target's power, the cable "
        "and its TDO line)";
    tap.reset();
    return findings;
  }
  const int ir_marker = first_zero(ir_capture, kFlushBits, nbits);
  if (ir_marker < 0) {
    findings.failure =
        format_text("the 0 shifted into the instruction registers did not come back within %d bits", kFlushBits);
    tap.reset();
    return findings;
  }
  findings.ir_total = static_cast<unsigned>(ir_marker - kFlushBits);
  if (findings.ir_total == 0) {
    findings.failure = "TDO follows TDI with no delay: there is no TAP between them";
    tap.reset();
    return findings;
  }

  // Every TAP in BYPASS now: one bit each, capturing 0.
  if (tap.scan_chain_dr(dr_capture.data(), data.data(), nbits) != 0) return findings;
  const int dr_marker = first_zero(dr_capture, kFlushBits, nbits);
  if (dr_marker < 0) {
    findings.failure =
        format_text("the 0 shifted through the BYPASS registers did not come back within %d bits", kFlushBits);
    tap.reset();
    return findings;
  }
  const std::size_t count = static_cast<std::size_t>(dr_marker - kFlushBits);
  if (count == 0) {
    findings.failure = format_text("%u instruction bits but no BYPASS bit: the chain does not behave as JTAG TAPs do",
                                   findings.ir_total);
    tap.reset();
    return findings;
  }
  findings.taps.resize(count);

  // After a reset each data register is the IDCODE (its first bit out 1) or,
  // without one, BYPASS (a 0). The device nearest TDO comes out first.
  tap.reset();
  const int id_bits = 32 * static_cast<int>(count) + 32;
  const std::vector<std::uint8_t> id_data = ones_with_marker(id_bits, -1);
  std::vector<std::uint8_t> id_capture(id_data.size(), 0);
  if (tap.scan_chain_dr(id_capture.data(), id_data.data(), id_bits) != 0) {
    findings.taps.clear();
    return findings;
  }
  tap.reset();
  int at = 0;
  for (std::size_t i = count; i-- > 0;) {
    if (bit_at(id_capture, at) == 0) {
      ++at;
      continue;
    }
    std::uint32_t code = 0;
    for (int b = 0; b < 32; ++b) code |= static_cast<std::uint32_t>(bit_at(id_capture, at + b)) << b;
    at += 32;
    findings.taps[i].idcode = code;
    if (code == 0xFFFFFFFF) {
      findings.doubts.push_back(
          format_text("TAP %lu reads all ones as its IDCODE: the chain may hold fewer TAPs "
                      "than the BYPASS count says",
                      static_cast<unsigned long>(i + 1)));
    } else if (((code >> 1) & 0x7F) == 0x7F) {
      findings.doubts.push_back(
          format_text("TAP %lu's IDCODE %s has the manufacturer code 0x7F, which no maker "
                      "uses: the bits may be shifted",
                      static_cast<unsigned long>(i + 1), hex32(code).c_str()));
    }
  }
  for (int k = at; k < id_bits; ++k) {
    if (bit_at(id_capture, k) == 0) {
      findings.doubts.push_back("more data-register bits came out after reset than the IDCODEs account for");
      break;
    }
  }

  // Instruction lengths: from the capture patterns, or the board's where they fit.
  std::vector<unsigned> lengths;  // TDO end first
  if (board_chain != nullptr && board_chain->size() == count) {
    for (std::size_t i = count; i-- > 0;) lengths.push_back((*board_chain)[i].ir_length);
    if (!lengths_fit(ir_capture, findings.ir_total, lengths)) lengths.clear();
  }
  if (lengths.empty()) lengths = split_by_patterns(ir_capture, findings.ir_total, count);
  if (lengths.empty()) {
    findings.doubts.push_back(format_text(
        "the %u instruction bits could not be split among the %lu TAPs by their capture patterns (each should show 1, "
        "0 at its TDO end): the IR lengths are not known",
        findings.ir_total, static_cast<unsigned long>(count)));
  } else {
    unsigned offset = 0;
    for (std::size_t j = 0; j < count; ++j) {
      FoundTap& found = findings.taps[count - 1 - j];
      found.ir_length = lengths[j];
      std::uint32_t pattern = 0;
      for (unsigned b = 0; b < lengths[j] && b < 32; ++b) {
        pattern |= static_cast<std::uint32_t>(bit_at(ir_capture, static_cast<int>(offset + b))) << b;
      }
      found.ir_capture = pattern;
      offset += lengths[j];
    }
  }
  return findings;
}

std::string describe_chain(const ChainFindings& findings) {
  std::string text = format_text("%lu TAP%s, TDI to TDO, %u instruction bits in all:\n",
                                 static_cast<unsigned long>(findings.taps.size()), findings.taps.size() == 1 ? "" : "s",
                                 findings.ir_total);
  for (std::size_t i = 0; i < findings.taps.size(); ++i) {
    const FoundTap& found = findings.taps[i];
    text += format_text("%3lu  IR %s  ", static_cast<unsigned long>(i + 1),
                        found.ir_length ? format_text("%-2u", *found.ir_length).c_str() : "? ");
    if (!found.idcode) {
      text += "no IDCODE (BYPASS after reset)\n";
      continue;
    }
    const std::uint32_t code = *found.idcode;
    const std::string maker = manufacturer_name(code);
    text += format_text(
        "IDCODE %s (%s, part 0x%04lX, version %lu)\n", hex32(code).c_str(),
        maker.empty() ? format_text("manufacturer 0x%03lX", static_cast<unsigned long>((code >> 1) & 0x7FF)).c_str()
                      : maker.c_str(),
        static_cast<unsigned long>((code >> 12) & 0xFFFF), static_cast<unsigned long>(code >> 28));
  }
  for (const std::string& doubt : findings.doubts) text += "Note: " + doubt + ".\n";
  return text;
}

std::vector<std::string> compare_with_board(const ChainFindings& findings, const Board& board) {
  std::vector<std::string> differences;
  if (findings.taps.size() != board.chain.size()) {
    differences.push_back(
        format_text("the chain has %lu TAP%s, the board lists %lu", static_cast<unsigned long>(findings.taps.size()),
                    findings.taps.size() == 1 ? "" : "s", static_cast<unsigned long>(board.chain.size())));
  }
  unsigned board_ir_total = 0;
  for (const BoardTap& listed : board.chain) board_ir_total += listed.ir_length;
  if (board_ir_total != findings.ir_total) {
    differences.push_back(format_text("the chain has %u instruction bits, the board's TAPs add up to %u",
                                      findings.ir_total, board_ir_total));
  }
  const std::size_t common = std::min(findings.taps.size(), board.chain.size());
  for (std::size_t i = 0; i < common; ++i) {
    const FoundTap& found = findings.taps[i];
    const BoardTap& listed = board.chain[i];
    if (found.ir_length && *found.ir_length != listed.ir_length) {
      differences.push_back(format_text("TAP %lu (\"%s\") has IR length %u, the board says %u",
                                        static_cast<unsigned long>(i + 1), listed.name.c_str(), *found.ir_length,
                                        listed.ir_length));
    } else if (found.ir_length &&
               (found.ir_capture & listed.ir_capture_mask) != (listed.ir_capture & listed.ir_capture_mask)) {
      differences.push_back(format_text(
          "TAP %lu (\"%s\") captures 0x%lX in its IR, the board expects 0x%lX under mask "
          "0x%lX",
          static_cast<unsigned long>(i + 1), listed.name.c_str(), static_cast<unsigned long>(found.ir_capture),
          static_cast<unsigned long>(listed.ir_capture), static_cast<unsigned long>(listed.ir_capture_mask)));
    }
    if (listed.idcodes.empty()) continue;
    bool expected = false;
    for (std::uint32_t code : listed.idcodes) expected = expected || (found.idcode && *found.idcode == code);
    if (!expected) {
      std::string wanted;
      for (std::size_t c = 0; c < listed.idcodes.size(); ++c)
        wanted += (c == 0 ? "" : " or ") + hex32(listed.idcodes[c]);
      differences.push_back(format_text(
          "TAP %lu (\"%s\") shows %s, the board expects %s", static_cast<unsigned long>(i + 1), listed.name.c_str(),
          found.idcode ? ("IDCODE " + hex32(*found.idcode)).c_str() : "no IDCODE", wanted.c_str()));
    }
  }
  return differences;
}

std::string board_file_lines(const ChainFindings& findings) {
  std::string text;
  for (std::size_t i = 0; i < findings.taps.size(); ++i) {
    const FoundTap& found = findings.taps[i];
    text += format_text("[[jtag.tap]]\nname = \"tap%lu\"\n", static_cast<unsigned long>(i + 1));
    if (found.ir_length) {
      text += format_text("ir_length = %u\n", *found.ir_length);
    } else {
      text += "# ir_length = ?  (not determined: take it from the device's data sheet)\n";
    }
    if (found.idcode) text += "idcode = " + hex32(*found.idcode) + "\n";
    if (found.idcode && looks_like_arm7tdmi(*found.idcode) && found.ir_length && *found.ir_length == 4) {
      text += "arm7tdmi = true\n";
    }
  }
  return text;
}

}  // namespace quillox
