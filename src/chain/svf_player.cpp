#include "chain/svf_player.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/format.h"
#include "chain/chain_player.h"
#include "chain/svf_reader.h"

namespace quillox {

namespace {

// A scan's pattern as the SVF rules carry it from statement to statement.
struct Pattern {
  std::size_t length = 0;
  std::vector<std::uint8_t> tdi, tdo, mask, smask;
  bool check = false;  // compare TDO on the next scan
};

void append_bits(std::vector<std::uint8_t>& to, std::size_t& at, const std::vector<std::uint8_t>& from,
                 std::size_t nbits) {
  for (std::size_t k = 0; k < nbits; ++k, ++at) {
    if (((from[k / 8] >> (k % 8)) & 1) != 0) to[at / 8] |= static_cast<std::uint8_t>(1u << (at % 8));
  }
}

std::vector<std::uint8_t> take_bits(const std::vector<std::uint8_t>& from, std::size_t first, std::size_t nbits) {
  std::vector<std::uint8_t> bits((nbits + 7) / 8, 0);
  for (std::size_t k = 0; k < nbits; ++k) {
    const std::size_t at = first + k;
    if (((from[at / 8] >> (at % 8)) & 1) != 0) bits[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
  }
  return bits;
}

std::vector<std::uint8_t> all_ones(std::size_t nbits) {
  std::vector<std::uint8_t> bits((nbits + 7) / 8, 0xFF);
  return bits;
}

class SvfPlayer {
 public:
  SvfPlayer(Tap& tap, std::istream& in, const std::string& name, const SvfPadding& padding)
      : player_(tap), reader_(in), name_(name), from_chain_(padding.from_chain) {
    if (from_chain_) {
      set_padding(hir_, padding.ir_header, true);
      set_padding(tir_, padding.ir_trailer, true);
      set_padding(hdr_, padding.dr_header, false);
      set_padding(tdr_, padding.dr_trailer, false);
    }
  }

  Status run() {
    SvfStatement statement;
    Status result;
    for (;;) {
      const int read = reader_.next(statement);
      if (read == 0) break;
      if (read < 0) {
        result = command_error(format_text("%s:%lu: %s", name_.c_str(),
                                           static_cast<unsigned long>(reader_.error_line()), reader_.error().c_str()));
        break;
      }
      line_ = statement.line;
      player_.begin_statement();
      result = run_statement(statement);
      player_.end_statement();
      if (!result) break;
      if (player_.link_failed()) {
        result = adapter_error("");
        break;
      }
    }
    player_.finish();
    return result;
  }

 private:
  static void set_padding(Pattern& pattern, std::size_t nbits, bool ones) {
    pattern.length = nbits;
    pattern.tdi = ones ? all_ones(nbits) : std::vector<std::uint8_t>((nbits + 7) / 8, 0);
    pattern.mask = all_ones(nbits);
    pattern.smask = all_ones(nbits);
    pattern.check = false;
  }

  Error error(const std::string& message) const {
    return command_error(format_text("%s:%lu: %s", name_.c_str(), static_cast<unsigned long>(line_), message.c_str()));
  }

  // A number word: a whole count, or seconds such as 1.5E-3.
  bool count_of(const SvfToken& token, std::uint64_t& count) const {
    if (token.is_value || token.word.empty() || token.word[0] < '0' || token.word[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(token.word.c_str(), &end);
    if (errno != 0 || *end != '\0' || !(value >= 0) || value > 1e15 || value != std::floor(value)) return false;
    count = static_cast<std::uint64_t>(value);
    return true;
  }
  static bool number_of(const SvfToken& token, double& number) {
    if (token.is_value || token.word.empty()) return false;
    char* end = nullptr;
    errno = 0;
    number = std::strtod(token.word.c_str(), &end);
    return errno == 0 && *end == '\0' && number >= 0;
  }
  // Seconds up to a day; longer waits are a mistake in the file, not a wait.
  static bool seconds_of(const SvfToken& token, double& seconds) {
    return number_of(token, seconds) && seconds <= 86400;
  }
  static bool is_word(const SvfStatement& statement, std::size_t i, const char* word) {
    return i < statement.tokens.size() && !statement.tokens[i].is_value && statement.tokens[i].word == word;
  }
  std::optional<TapState> state_at(const SvfStatement& statement, std::size_t i) const {
    if (i >= statement.tokens.size() || statement.tokens[i].is_value) return std::nullopt;
    return tap_state_from_svf_name(statement.tokens[i].word);
  }

  Status run_statement(const SvfStatement& statement) {
    const std::string& command = statement.tokens[0].word;
    if (statement.tokens[0].is_value) return error("a statement begins with a hex value");
    if (command == "SIR") return scan(statement, true);
    if (command == "SDR") return scan(statement, false);
    if (command == "HIR" || command == "TIR" || command == "HDR" || command == "TDR") {
      if (from_chain_) return {};  // the chain gives them
      Pattern& pattern = command == "HIR" ? hir_ : command == "TIR" ? tir_ : command == "HDR" ? hdr_ : tdr_;
      return read_pattern(statement, pattern, true);
    }
    if (command == "ENDIR" || command == "ENDDR") {
      const std::optional<TapState> state = state_at(statement, 1);
      if (!state || !is_stable_state(*state) || statement.tokens.size() != 2) {
        return error(command + " needs one stable state (RESET, IDLE, DRPAUSE or IRPAUSE)");
      }
      (command == "ENDIR" ? end_ir_ : end_dr_) = *state;
      return {};
    }
    if (command == "STATE") return state(statement);
    if (command == "RUNTEST") return runtest(statement);
    if (command == "FREQUENCY") {
      if (statement.tokens.size() == 1) {
        player_.set_max_frequency(0);
        return {};
      }
      double hz = 0;
      if (statement.tokens.size() != 3 || !number_of(statement.tokens[1], hz) || !is_word(statement, 2, "HZ")) {
        return error("FREQUENCY needs a number of cycles and HZ");
      }
      player_.set_max_frequency(hz);
      return {};
    }
    if (command == "TRST") {
      if (statement.tokens.size() != 2) return error("TRST needs ON, OFF, Z or ABSENT");
      const std::string& mode = statement.tokens[1].word;
      // The cable's nTRST line is not driven: the reset it stands for is given through TMS.
      if (mode == "ON") {
        player_.go_to(TapState::Reset);
        return {};
      }
      if (mode == "OFF" || mode == "Z" || mode == "ABSENT") return {};
      return error("TRST needs ON, OFF, Z or ABSENT");
    }
    if (command == "PIO" || command == "PIOMAP") return error(command + " (parallel vectors) is not supported");
    return error("unknown statement " + command);
  }

  // xxR length [TDI (..)] [TDO (..)] [MASK (..)] [SMASK (..)], with the rules
  // for what carries over from the last statement of the same kind.
  Status read_pattern(const SvfStatement& statement, Pattern& pattern, bool padding) {
    const std::string& command = statement.tokens[0].word;
    std::uint64_t length = 0;
    if (statement.tokens.size() < 2 || !count_of(statement.tokens[1], length) || length > 0x7FFFFFF0) {
      return error(command + " needs a length in bits");
    }
    const bool changed = length != pattern.length;
    pattern.length = static_cast<std::size_t>(length);
    bool has_tdi = false;
    bool has_tdo = false;
    bool has_mask = false;
    bool has_smask = false;
    for (std::size_t i = 2; i < statement.tokens.size(); i += 2) {
      const SvfToken& key = statement.tokens[i];
      if (key.is_value || i + 1 >= statement.tokens.size() || !statement.tokens[i + 1].is_value) {
        return error(command + ": expected TDI, TDO, MASK or SMASK followed by a hex value in parentheses");
      }
      std::vector<std::uint8_t>* target = nullptr;
      if (key.word == "TDI") {
        target = &pattern.tdi;
        has_tdi = true;
      } else if (key.word == "TDO") {
        target = &pattern.tdo;
        has_tdo = true;
      } else if (key.word == "MASK") {
        target = &pattern.mask;
        has_mask = true;
      } else if (key.word == "SMASK") {
        target = &pattern.smask;
        has_smask = true;
      } else {
        return error(command + ": unknown field " + key.word);
      }
      if (!svf_value_bits(statement.tokens[i + 1], pattern.length, *target)) {
        return error(format_text("%s %s: the value has more than %lu bits", command.c_str(), key.word.c_str(),
                                 static_cast<unsigned long>(pattern.length)));
      }
    }
    if (changed && !has_tdi && pattern.length > 0) return error(command + ": the length changed, so TDI must be given");
    if (changed && !has_mask) pattern.mask = all_ones(pattern.length);
    if (changed && !has_smask) pattern.smask = all_ones(pattern.length);
    // A header's or trailer's TDO stays its expected value; a scan's is checked once.
    if (padding) {
      if (has_tdo || changed) pattern.check = has_tdo;
    } else {
      pattern.check = has_tdo;
    }
    return {};
  }

  Status scan(const SvfStatement& statement, bool instruction) {
    Pattern& own = instruction ? sir_ : sdr_;
    if (Status read = read_pattern(statement, own, false); !read) return read;
    if (own.length == 0) return {};
    const Pattern& header = instruction ? hir_ : hdr_;
    const Pattern& trailer = instruction ? tir_ : tdr_;
    // The header reaches the TAPs nearest TDO, so it goes first.
    const std::size_t total = header.length + own.length + trailer.length;
    if (total > 0x7FFFFFF0) return error("the scan is too long");
    std::vector<std::uint8_t> tdi((total + 7) / 8, 0);
    std::size_t at = 0;
    append_bits(tdi, at, header.tdi, header.length);
    append_bits(tdi, at, own.tdi, own.length);
    append_bits(tdi, at, trailer.tdi, trailer.length);
    const bool check = header.check || own.check || trailer.check;
    std::vector<std::uint8_t> captured(check ? tdi.size() : 0, 0);
    if (player_.scan(instruction, tdi.data(), check ? captured.data() : nullptr, total,
                     instruction ? end_ir_ : end_dr_) != 0) {
      return adapter_error("");
    }
    if (!check) return {};
    const char* name = instruction ? "SIR" : "SDR";
    const struct {
      const Pattern& pattern;
      std::size_t first;
      std::string what;
    } parts[] = {
        {header, 0, std::string(instruction ? "HIR" : "HDR") + " of " + name},
        {own, header.length, name},
        {trailer, header.length + own.length, std::string(instruction ? "TIR" : "TDR") + " of " + name},
    };
    for (const auto& part : parts) {
      if (!part.pattern.check || part.pattern.length == 0) continue;
      const std::vector<std::uint8_t> read = take_bits(captured, part.first, part.pattern.length);
      const std::optional<std::size_t> first =
          first_tdo_mismatch(read, part.pattern.tdo, &part.pattern.mask, part.pattern.length);
      if (first) {
        return check_failed_error(format_text(
            "%s:%lu: %s %s", name_.c_str(), static_cast<unsigned long>(line_), part.what.c_str(),
            describe_tdo_mismatch(read, part.pattern.tdo, &part.pattern.mask, part.pattern.length, *first).c_str()));
      }
    }
    return {};
  }

  // STATE [path states] stable_state: the path one clock at a time, or the
  // usual way to a lone stable state.
  Status state(const SvfStatement& statement) {
    const std::size_t count = statement.tokens.size() - 1;
    if (count == 0) return error("STATE needs a state");
    std::vector<TapState> states;
    for (std::size_t i = 1; i <= count; ++i) {
      const std::optional<TapState> state = state_at(statement, i);
      if (!state) return error("STATE: unknown state " + statement.tokens[i].word);
      states.push_back(*state);
    }
    if (!is_stable_state(states.back())) return error("STATE must end in RESET, IDLE, DRPAUSE or IRPAUSE");
    if (count == 1) {
      player_.go_to(states.back());
      return {};
    }
    for (TapState next : states) {
      if (!player_.step_to(next)) return error("STATE: the path is not one TAP step at a time");
    }
    return {};
  }

  // RUNTEST [run_state] (count TCK|SCK [min SEC] | min SEC) [MAXIMUM max SEC] [ENDSTATE end_state]
  Status runtest(const SvfStatement& statement) {
    std::size_t i = 1;
    if (const std::optional<TapState> state = state_at(statement, i)) {
      if (!is_stable_state(*state)) return error("RUNTEST: the run state must be stable");
      run_state_ = *state;
      end_state_ = *state;
      ++i;
    }
    std::uint64_t clocks = 0;
    bool system_clocks = false;
    double min_seconds = 0;
    double max_seconds = -1;
    bool has_count = false;
    bool has_time = false;
    if (i + 1 < statement.tokens.size() && (is_word(statement, i + 1, "TCK") || is_word(statement, i + 1, "SCK"))) {
      if (!count_of(statement.tokens[i], clocks)) return error("RUNTEST: bad clock count " + statement.tokens[i].word);
      system_clocks = is_word(statement, i + 1, "SCK");
      has_count = true;
      i += 2;
    }
    if (i + 1 < statement.tokens.size() && is_word(statement, i + 1, "SEC")) {
      if (!seconds_of(statement.tokens[i], min_seconds)) return error("RUNTEST: bad time " + statement.tokens[i].word);
      has_time = true;
      i += 2;
    }
    if (is_word(statement, i, "MAXIMUM")) {
      if (i + 2 >= statement.tokens.size() || !seconds_of(statement.tokens[i + 1], max_seconds) ||
          !is_word(statement, i + 2, "SEC")) {
        return error("RUNTEST: MAXIMUM needs a time in SEC");
      }
      i += 3;
    }
    if (is_word(statement, i, "ENDSTATE")) {
      const std::optional<TapState> state = state_at(statement, i + 1);
      if (!state || !is_stable_state(*state)) return error("RUNTEST: ENDSTATE needs a stable state");
      end_state_ = *state;
      i += 2;
    }
    if (i != statement.tokens.size() || (!has_count && !has_time)) {
      return error("RUNTEST needs a clock count (TCK or SCK) or a time (SEC)");
    }
    if (system_clocks && !has_time) {
      return error("RUNTEST counts SCK (system) clocks without a time: their rate is not known here");
    }
    if (max_seconds >= 0 && max_seconds < min_seconds) return error("RUNTEST: MAXIMUM is below the minimum time");
    player_.go_to(run_state_);
    const auto start = std::chrono::steady_clock::now();
    if (!system_clocks) player_.clock_here(clocks);
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (has_time) player_.wait(min_seconds - spent);
    player_.go_to(end_state_);
    return {};
  }

  ChainPlayer player_;
  SvfReader reader_;
  const std::string& name_;
  bool from_chain_;
  std::size_t line_ = 0;
  Pattern hir_, tir_, hdr_, tdr_, sir_, sdr_;
  TapState end_ir_ = TapState::Idle;
  TapState end_dr_ = TapState::Idle;
  TapState run_state_ = TapState::Idle;
  TapState end_state_ = TapState::Idle;
};

}  // namespace

Status play_svf(Tap& tap, std::istream& in, const std::string& name, const SvfPadding& padding) {
  SvfPlayer player(tap, in, name, padding);
  return player.run();
}

}  // namespace quillox
