/*
 * Plays an XSVF file, a stream of one-byte commands with binary operands, through a ChainPlayer. A
 * loop reads a command, runs it to its end and goes on until XCOMPLETE, an error or the end of the
 * file. Some commands only set things that later scans use, such as the register size, masks,
 * expected TDO, wait, retries and end states, so their order in the file matters. Data scans meet
 * in shift_data, which adds the padding for the other TAPs, checks TDO and retries.
 */
#include "chain/xsvf_player.h"

#include <vector>

#include "base/format.h"
#include "chain/chain_player.h"

namespace quillox {

namespace {

// The values are the command bytes as they stand in the file.
enum XsvfCommand : int {
  XCOMPLETE = 0x00,
  XTDOMASK = 0x01,
  XSIR = 0x02,
  XSDR = 0x03,
  XRUNTEST = 0x04,
  XREPEAT = 0x07,
  XSDRSIZE = 0x08,
  XSDRTDO = 0x09,
  XSETSDRMASKS = 0x0A,
  XSDRINC = 0x0B,
  XSDRB = 0x0C,
  XSDRC = 0x0D,
  XSDRE = 0x0E,
  XSDRTDOB = 0x0F,
  XSDRTDOC = 0x10,
  XSDRTDOE = 0x11,
  XSTATE = 0x12,
  XENDIR = 0x13,
  XENDDR = 0x14,
  XSIR2 = 0x15,
  XCOMMENT = 0x16,
  XWAIT = 0x17,
};

// The table is indexed by the command byte, so the gaps at 5 and 6 need entries of their own.
// Bytes above XWAIT give "?", which lets where() name an unknown command as well.
const char* command_name(int command) {
  static const char* const kNames[] = {"XCOMPLETE", "XTDOMASK", "XSIR",     "XSDR",     "XRUNTEST",     "(5)",
                                       "(6)",       "XREPEAT",  "XSDRSIZE", "XSDRTDO",  "XSETSDRMASKS", "XSDRINC",
                                       "XSDRB",     "XSDRC",    "XSDRE",    "XSDRTDOB", "XSDRTDOC",     "XSDRTDOE",
                                       "XSTATE",    "XENDIR",   "XENDDR",   "XSIR2",    "XCOMMENT",     "XWAIT"};
  return command >= 0 && command <= XWAIT ? kNames[command] : "?";
}

// The longest scan a file may ask for; longer is a damaged file.
constexpr std::uint64_t kMaxBits = 0x7FFFFF00;

std::vector<std::uint8_t> zeros(std::size_t nbits) { return std::vector<std::uint8_t>((nbits + 7) / 8, 0); }

// Bit k is bit (k mod 8) of byte (k div 8), the layout used for every bit vector here. There is no
// range check: the caller keeps k inside the vector.
int bit_of(const std::vector<std::uint8_t>& bits, std::size_t k) { return (bits[k / 8] >> (k % 8)) & 1; }
void set_bit(std::vector<std::uint8_t>& bits, std::size_t k, int value) {
  if (value != 0) {
    bits[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
  } else {
    bits[k / 8] &= static_cast<std::uint8_t>(~(1u << (k % 8)));
  }
}

// Holds the state of one playing of a file. It keeps references to the stream's buffer and to the
// name, so both must outlive it.
class XsvfPlayer {
 public:
  XsvfPlayer(Tap& tap, std::istream& in, const std::string& name, const SvfPadding& padding)
      : player_(tap), source_(*in.rdbuf()), name_(name), padding_(padding) {}

  // Each way out of the loop goes through finish(). XCOMPLETE leaves the result Ok, and bytes
  // after it are not read.
  Status run() {
    Status result;
    for (;;) {
      // Noted before the command byte is read, so that messages point at the command and not at
      // its operands.
      command_offset_ = offset_;
      const int command = source_.sbumpc();
      if (command == std::char_traits<char>::eof()) {
        result = command_error(format_text("%s: the file ends at byte 0x%lX without XCOMPLETE", name_.c_str(),
                                           static_cast<unsigned long>(command_offset_)));
        break;
      }
      ++offset_;
      command_ = command;
      ++count_;
      if (command == XCOMPLETE) break;
      player_.begin_statement();
      result = run_command(command);
      // Called for a failed command too, so that each begin_statement() has its end.
      player_.end_statement();
      if (!result) break;
      // run_command does not look at how go_to and wait turned out; a link lost there is noticed
      // here. A command's own error comes first and is kept.
      if (player_.link_failed()) {
        result = adapter_error("");
        break;
      }
    }
    player_.finish();
    return result;
  }

 private:
  // The count starts at 1 and includes comments. After an XSDRSIZE at byte 0, which takes five
  // bytes, the next command is number 2 at byte 0x5.
  std::string where() const {
    return format_text("%s: command %lu (%s at byte 0x%lX)", name_.c_str(), static_cast<unsigned long>(count_),
                       command_name(command_), static_cast<unsigned long>(command_offset_));
  }
  Error error(const std::string& message) const { return command_error(where() + ": " + message); }

  // Operands are read through here, which keeps offset_ in step with the file. False means the
  // file ended.
  bool read_byte(int& value) {
    value = source_.sbumpc();
    if (value == std::char_traits<char>::eof()) return false;
    ++offset_;
    return true;
  }
  // Most significant byte first: 00 00 01 00 gives 256. The callers ask for at most four bytes,
  // which fit the result easily.
  bool read_number(int bytes, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < bytes; ++i) {
      int byte = 0;
      if (!read_byte(byte)) return false;
      value = (value << 8) | static_cast<std::uint64_t>(byte);
    }
    return true;
  }
  // A value of `nbits` bits: (nbits + 7) / 8 bytes, the most significant
  // first, so the last byte's bit 0 is shifted first. Grown as it is read, so
  // a damaged length does not claim memory the file does not fill.
  bool read_value(std::size_t nbits, std::vector<std::uint8_t>& bits) {
    const std::size_t bytes = (nbits + 7) / 8;
    std::vector<std::uint8_t> raw;
    for (std::size_t i = 0; i < bytes; ++i) {
      int byte = 0;
      if (!read_byte(byte)) return false;
      raw.push_back(static_cast<std::uint8_t>(byte));
    }
    bits.assign(bytes, 0);
    for (std::size_t i = 0; i < bytes; ++i) bits[i] = raw[bytes - 1 - i];
    return true;
  }
  Error truncated() const { return error("the file ends inside the command"); }

  // The codes follow the order of the list, 0 for Reset up to 15 for IrUpdate; others give
  // nothing, and the caller makes the error.
  static std::optional<TapState> state_of(int code) {
    if (code < 0 || code > 15) return std::nullopt;
    static const TapState kStates[] = {TapState::Reset,    TapState::Idle,     TapState::DrSelect,  TapState::DrCapture,
                                       TapState::DrShift,  TapState::DrExit1,  TapState::DrPause,   TapState::DrExit2,
                                       TapState::DrUpdate, TapState::IrSelect, TapState::IrCapture, TapState::IrShift,
                                       TapState::IrExit1,  TapState::IrPause,  TapState::IrExit2,   TapState::IrUpdate};
    return kStates[code];
  }

  // The other TAPs' bits around a piece of a scan: the header (TDO side)
  // before the first piece, the trailer after the last.
  std::vector<std::uint8_t> padded(bool instruction, const std::vector<std::uint8_t>& own, std::size_t nbits,
                                   bool first, bool last, std::size_t& total, std::size_t& own_at) const {
    const std::size_t header = first ? (instruction ? padding_.ir_header : padding_.dr_header) : 0;
    const std::size_t trailer = last ? (instruction ? padding_.ir_trailer : padding_.dr_trailer) : 0;
    total = header + nbits + trailer;
    own_at = header;
    std::vector<std::uint8_t> bits = zeros(total);
    for (std::size_t k = 0; k < header; ++k) set_bit(bits, k, instruction ? 1 : 0);
    for (std::size_t k = 0; k < nbits; ++k) set_bit(bits, header + k, bit_of(own, k));
    for (std::size_t k = 0; k < trailer; ++k) set_bit(bits, header + nbits + k, instruction ? 1 : 0);
    return bits;
  }

  // One piece of a data scan with the TDO check; the last (or only) piece is
  // retried as XREPEAT allows: from Exit1-DR through Pause-DR back into
  // Shift-DR, and the wait grown by a quarter each time.
  Status shift_data(const std::vector<std::uint8_t>& tdi, bool check, bool first, bool last) {
    std::size_t total = 0;
    std::size_t own_at = 0;
    const std::vector<std::uint8_t> bits = padded(false, tdi, sdr_size_, first, last, total, own_at);
    // Left empty when nothing is checked, and the player then gets no buffer to fill.
    std::vector<std::uint8_t> captured(check ? bits.size() : 0, 0);
    // A copy, so the growth from retries ends with this scan and the next one starts from the
    // XRUNTEST value again.
    std::uint64_t wait_us = runtest_us_;
    for (int attempt = 0;; ++attempt) {
      if (player_.shift_piece(false, bits.data(), check ? captured.data() : nullptr, total, last, TapState::DrExit1) !=
          0) {
        return adapter_error("");
      }
      std::optional<std::size_t> mismatch;
      std::vector<std::uint8_t> read;
      if (check) {
        // Cuts this TAP's bits out of the padded scan, so the bits of the other TAPs take no part
        // in the comparison.
        read = zeros(sdr_size_);
        for (std::size_t k = 0; k < sdr_size_; ++k) set_bit(read, k, bit_of(captured, own_at + k));
        mismatch = first_tdo_mismatch(read, tdo_expected_, &tdo_mask_, sdr_size_);
      }
      if (!mismatch) break;
      // A piece inside a longer scan cannot be shifted again.
      if (attempt >= repeat_ || !last) {
        return check_failed_error(where() + ": " +
                                  describe_tdo_mismatch(read, tdo_expected_, &tdo_mask_, sdr_size_, *mismatch) +
                                  format_text(" (after %d retries)", last ? repeat_ : 0));
      }
      player_.go_to(TapState::DrPause);
      player_.go_to(TapState::DrShift);
      // In whole microseconds: 1000 grows to 1250, then to 1562. A wait below 4 stays as it is.
      wait_us += wait_us / 4;
    }
    // The scan is still open, so the end state and the wait are left to its last piece.
    if (!last) return {};
    player_.go_to(end_dr_);
    // The wait is spent in Idle, also when XENDDR chose Pause-DR.
    if (wait_us > 0) {
      player_.go_to(TapState::Idle);
      player_.wait(static_cast<double>(wait_us) * 1e-6);
    }
    return {};
  }

  // Reads the operands of one command and carries it out. Operands are read in full even when
  // there is nothing to scan, because the next command starts right behind them.
  Status run_command(int command) {
    switch (command) {
      // The mask has the current register's size, so XSDRSIZE must come first.
      case XTDOMASK: return read_value(sdr_size_, tdo_mask_) ? Status{} : truncated();
      case XSIR:
      case XSIR2: {
        std::uint64_t length = 0;
        std::vector<std::uint8_t> tdi;
        // The two commands differ only in the width of the length field, one byte or two.
        if (!read_number(command == XSIR ? 1 : 2, length) || !read_value(length, tdi)) return truncated();
        // An empty instruction is neither scanned nor waited for.
        if (length == 0) return {};
        std::size_t total = 0;
        std::size_t own_at = 0;
        // An instruction is one whole piece, so it gets both header and trailer.
        const std::vector<std::uint8_t> bits = padded(true, tdi, length, true, true, total, own_at);
        if (player_.scan(true, bits.data(), nullptr, total, end_ir_) != 0) return adapter_error("");
        if (runtest_us_ > 0) {
          player_.go_to(TapState::Idle);
          player_.wait(static_cast<double>(runtest_us_) * 1e-6);
        }
        return {};
      }
      case XSDR:
      case XSDRB:
      case XSDRC:
      case XSDRE: {
        std::vector<std::uint8_t> tdi;
        if (!read_value(sdr_size_, tdi)) return truncated();
        if (sdr_size_ == 0) return {};
        // XSDR checks TDO against the last expected value; the pieces do not.
        return shift_data(tdi, command == XSDR, command != XSDRC && command != XSDRE,
                          command == XSDR || command == XSDRE);
      }
      case XSDRTDO:
      case XSDRTDOB:
      case XSDRTDOC:
      case XSDRTDOE: {
        std::vector<std::uint8_t> tdi;
        // The expected value is stored in the player, where later XSDR and XSDRINC commands
        // compare against it.
        if (!read_value(sdr_size_, tdi) || !read_value(sdr_size_, tdo_expected_)) return truncated();
        if (sdr_size_ == 0) return {};
        return shift_data(tdi, true, command == XSDRTDO || command == XSDRTDOB,
                          command == XSDRTDO || command == XSDRTDOE);
      }
      // Sets the wait after later scans; nothing waits here.
      case XRUNTEST: return read_number(4, runtest_us_) ? Status{} : truncated();
      case XREPEAT: {
        int value = 0;
        if (!read_byte(value)) return truncated();
        repeat_ = value;
        return {};
      }
      case XSDRSIZE: {
        std::uint64_t size = 0;
        if (!read_number(4, size)) return truncated();
        // Checked before the size is stored or used to claim memory for the mask and the expected
        // value.
        if (size > kMaxBits)
          return error(format_text("a data register of %llu bits", static_cast<unsigned long long>(size)));
        sdr_size_ = static_cast<std::size_t>(size);
        // A new size clears both, so neither keeps bits laid out for the previous register.
        tdo_mask_ = zeros(sdr_size_);
        tdo_expected_ = zeros(sdr_size_);
        return {};
      }
      case XSETSDRMASKS:
        // The address mask comes first in the file, then the data mask, each as long as the data
        // register.
        return read_value(sdr_size_, address_mask_) && read_value(sdr_size_, data_mask_) ? Status{} : truncated();
      case XSDRINC: return sdr_increment();
      case XSTATE: {
        int code = 0;
        if (!read_byte(code)) return truncated();
        const std::optional<TapState> state = state_of(code);
        if (!state) return error(format_text("no TAP state %d", code));
        player_.go_to(*state);
        return {};
      }
      case XENDIR:
      case XENDDR: {
        int code = 0;
        if (!read_byte(code)) return truncated();
        // Only the two end states are allowed here, 0 for Idle and 1 for the Pause state of the
        // same column.
        if (code != 0 && code != 1) return error(format_text("end state %d (0 or 1 expected)", code));
        if (command == XENDIR) {
          end_ir_ = code == 0 ? TapState::Idle : TapState::IrPause;
        } else {
          end_dr_ = code == 0 ? TapState::Idle : TapState::DrPause;
        }
        return {};
      }
      case XCOMMENT: {
        int c = 0;
        // The text ends with a zero byte, which is read too; its length is not limited.
        do {
          if (!read_byte(c)) return truncated();
        } while (c != 0);
        return {};
      }
      case XWAIT: {
        int wait_code = 0;
        int end_code = 0;
        std::uint64_t us = 0;
        // All operands are read and both states checked before the TAP moves, so a bad command
        // leaves it where it was.
        if (!read_byte(wait_code) || !read_byte(end_code) || !read_number(4, us)) return truncated();
        const std::optional<TapState> wait_state = state_of(wait_code);
        const std::optional<TapState> end_state = state_of(end_code);
        if (!wait_state || !end_state) return error("XWAIT names no TAP state");
        player_.go_to(*wait_state);
        player_.wait(static_cast<double>(us) * 1e-6);
        player_.go_to(*end_state);
        return {};
      }
      default: return error(format_text("unknown command 0x%02X", command));
    }
  }

  // XSDRINC: the start address shifted and checked, then for each data value
  // the address field (the bits under the address mask, a counter from its
  // lowest bit) counted up by one and the value put under the data mask.
  Status sdr_increment() {
    std::vector<std::uint8_t> tdi;
    int times = 0;
    if (!read_value(sdr_size_, tdi) || !read_byte(times)) return truncated();
    // Sizes are compared in bytes. This keeps the bit loops below inside the masks, which are
    // empty until XSETSDRMASKS has been played.
    if (address_mask_.size() != tdi.size() || data_mask_.size() != tdi.size()) {
      return error("XSDRINC before XSETSDRMASKS for this data register size");
    }
    if (Status first = shift_data(tdi, true, true, true); !first) return first;
    std::size_t data_bits = 0;
    // Each data value in the file is packed: it has one bit for each bit set in the data mask,
    // rounded up to whole bytes.
    for (std::size_t k = 0; k < sdr_size_; ++k) data_bits += static_cast<std::size_t>(bit_of(data_mask_, k));
    for (int i = 0; i < times; ++i) {
      std::vector<std::uint8_t> data;
      // Data values are read between the scans, so when the file ends here the earlier ones have
      // already been shifted.
      if (!read_value(data_bits, data)) return truncated();
      int carry = 1;
      // With address mask 0F and tdi 03, bits 0 and 1 turn to 0 and bit 2 takes the carry, giving
      // 04. A carry out of the highest masked bit is dropped, so the address wraps to 0.
      for (std::size_t k = 0; k < sdr_size_ && carry != 0; ++k) {
        if (bit_of(address_mask_, k) == 0) continue;
        const int sum = bit_of(tdi, k) + carry;
        set_bit(tdi, k, sum & 1);
        carry = sum >> 1;
      }
      std::size_t next = 0;
      for (std::size_t k = 0; k < sdr_size_; ++k) {
        // Spreads the packed bits over the set mask bits, lowest first: data A under mask F0 turns
        // 04 into A4. Bits under neither mask keep the value of the start address scan.
        if (bit_of(data_mask_, k) != 0) set_bit(tdi, k, bit_of(data, next++));
      }
      // Each step is a whole scan with its own retries and wait, checked against the same expected
      // value and mask.
      if (Status step = shift_data(tdi, true, true, true); !step) return step;
    }
    return {};
  }

  ChainPlayer player_;
  std::streambuf& source_;
  const std::string& name_;
  SvfPadding padding_;
  // Bytes taken from the file so far.
  std::size_t offset_ = 0;
  std::size_t command_offset_ = 0;
  std::size_t count_ = 0;
  int command_ = 0;
  // In bits, for this TAP alone without padding; 0 until XSDRSIZE, and data scans of size 0 do
  // nothing.
  std::size_t sdr_size_ = 0;
  // The first two are resized by XSDRSIZE, the other two only by XSETSDRMASKS, which is why
  // sdr_increment compares sizes.
  std::vector<std::uint8_t> tdo_mask_, tdo_expected_, address_mask_, data_mask_;
  // Microseconds; 0 means that scans do not wait.
  std::uint64_t runtest_us_ = 0;
  int repeat_ = 32;
  // Where scans end unless XENDIR or XENDDR says otherwise.
  TapState end_ir_ = TapState::Idle;
  TapState end_dr_ = TapState::Idle;
};

}  // namespace

// The player lives only for this call, so no size, mask or wait carries over to the next file.
Status play_xsvf(Tap& tap, std::istream& in, const std::string& name, const SvfPadding& padding) {
  XsvfPlayer player(tap, in, name, padding);
  return player.run();
}

}  // namespace quillox
