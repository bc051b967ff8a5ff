#include "port/remote_bitbang_port.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "port/stream_socket.h"

namespace quillox {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSendBlock = 1 << 16;
// Answers left unread while more requests go out: past this many, read them
// first, so neither side's socket buffer fills while both wait to send.
constexpr std::size_t kMaxUnreadAnswers = 1 << 15;
// How long one wait on the server may last in all: sending a block, or taking
// in the answers owed. A server takes and answers a whole block in well under
// a second even when slowed down many times over; past this it is taken as
// stopped (or trickling), and the command ends instead of waiting for ever.
constexpr int kWaitLimitMs = 5000;
// A pin write becomes at most two requests: a reset change and the pins.
constexpr std::size_t kMaxRequestsPerWrite = 2;

// The request that drives TCK, TMS and TDI: '0' + 4 * TCK + 2 * TMS + TDI.
constexpr char pin_request(PinLevels levels) {
  return static_cast<char>('0' + ((levels & kPinTck) != 0 ? 4 : 0) + ((levels & kPinTms) != 0 ? 2 : 0) +
                           ((levels & kPinTdi) != 0 ? 1 : 0));
}
// The request that sets the reset lines: 'r' + 2 * TRST + SRST, each 1 when asserted (low).
constexpr char reset_request(PinLevels levels) {
  return static_cast<char>('r' + ((levels & kPinNtrst) == 0 ? 2 : 0) + ((levels & kPinNsrst) == 0 ? 1 : 0));
}
constexpr PinLevels kResetLines = kPinNtrst | kPinNsrst;

class RemoteBitbangPins final : public JtagPins {
 public:
  RemoteBitbangPins(const AdapterSpec& adapter, Output& out) : adapter_(adapter), output_(out) {}

  Status open() override {
    auto connected =
        adapter_.kind == AdapterKind::kUnix ? connect_unix(adapter_.path) : connect_tcp(adapter_.host, adapter_.port);
    if (!connected) return connected.take_error();
    socket_ = std::move(*connected);
    return {};
  }

  void write(PinLevels levels) override {
    char requests[kMaxRequestsPerWrite];
    out_.append(requests, put_write(requests, levels));
    if (out_.size() >= kSendBlock) exchange([this] { send_out(); });
  }

  void sample_tdo() override {
    if (socket_ == nullptr) {
      answers_.push_back(0);
      return;
    }
    out_ += 'R';
    ++unread_;
    if (out_.size() >= kSendBlock) exchange([this] { send_out(); });
  }

  // The path every scan takes, millions of pin changes for a large memory
  // transfer: the requests written straight into the block.
  void shift(const std::uint8_t* data, std::size_t nbits, PinLevels held, bool sample) override {
    const auto kept = static_cast<PinLevels>(held & kResetLines);
    std::size_t done = 0;
    while (done < nbits) {
      // In pieces, so a long scan goes out in blocks of about kSendBlock.
      const std::size_t count = std::min(nbits - done, kSendBlock / 4);
      const std::size_t start = out_.size();
      out_.resize(start + kMaxRequestsPerWrite + count * 3);
      char* next = out_.data() + start;
      if ((kept & kResetLines) != (reset_levels_ & kResetLines)) {
        *next++ = reset_request(kept);
        reset_levels_ = kept;
      }
      for (std::size_t k = done; k < done + count; ++k) {
        const bool tdi = data != nullptr && ((data[k / 8] >> (k % 8)) & 1) != 0;
        const bool last = k + 1 == nbits;
        // TCK low then high, with TMS (last bit only) and TDI.
        const char low = static_cast<char>('0' + (last ? 2 : 0) + (tdi ? 1 : 0));
        *next++ = low;
        *next++ = static_cast<char>(low + 4);
        if (sample) *next++ = 'R';
      }
      out_.resize(static_cast<std::size_t>(next - out_.data()));
      if (sample) {
        if (socket_ != nullptr) {
          unread_ += count;
        } else {
          answers_.insert(answers_.end(), count, 0);
        }
      }
      done += count;
      if (out_.size() >= kSendBlock) exchange([this] { send_out(); });
    }
  }

  std::uint8_t read_tdo() override {
    sample_tdo();
    exchange([this] {
      send_out();
      read_answers(unread_);
    });
    const std::uint8_t level = answers_.back();
    answers_.pop_back();
    return level;
  }

  void collect_tdo(std::vector<std::uint8_t>& levels) override {
    exchange([this] {
      send_out();
      read_answers(unread_);
    });
    levels.swap(answers_);
    answers_.clear();
  }

  void flush() override {
    exchange([this] { send_out(); });
  }

  bool link_lost() const override { return lost_; }

  void close() override {
    if (socket_ == nullptr) return;
    out_ += 'Q';
    exchange([this] {
      send_out();
      read_answers(unread_);
    });
    socket_.reset();
  }

 private:
  // One wait on the server, bounded as a whole: whatever `work` sends and
  // waits for must be done by the deadline.
  template <typename Work>
  void exchange(Work work) {
    deadline_ = Clock::now() + std::chrono::milliseconds(kWaitLimitMs);
    answered_at_exchange_ = answered_;
    work();
  }

  int time_left_ms() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }

  // Puts the requests for one write at `next` (a reset change first, when the
  // write makes one, then the pins) and returns the end.
  char* put_write(char* next, PinLevels levels) {
    if ((levels & kResetLines) != (reset_levels_ & kResetLines)) {
      *next++ = reset_request(levels);
      reset_levels_ = levels;
    }
    *next++ = pin_request(levels);
    return next;
  }

  // Sends the held requests, then takes in the answers that have already come
  // without waiting for more, unless so many are owed that they must be read.
  void send_out() {
    if (out_.empty()) return;
    if (socket_ != nullptr) {
      const long sent = socket_->send_all(out_, time_left_ms());
      if (sent == StreamSocket::kTimedOut) {
        lose("The remote_bitbang server " + adapter_.name + " took no requests within " + seconds() + " seconds");
      } else if (sent < 0) {
        lose("Lost the connection to the remote_bitbang server " + adapter_.name);
      }
    }
    out_.clear();
    if (unread_ > kMaxUnreadAnswers) {
      read_answers(unread_ - kMaxUnreadAnswers / 2);
    } else if (unread_ > 0 && socket_ != nullptr) {
      take_answers(false);
    }
  }

  // Waits for the next `count` answers owed (all of them when the server is lost).
  void read_answers(std::size_t count) {
    const std::size_t wanted = unread_ - count;
    while (unread_ > wanted && socket_ != nullptr) {
      if (!take_answers(true)) break;
    }
    if (socket_ == nullptr) {
      // The answers that will never come read as TDO 0.
      answers_.insert(answers_.end(), unread_, 0);
      unread_ = 0;
    }
  }

  // Takes in the answers that come before the deadline (`wait` false: those
  // already here). False when none came: the server went silent or away.
  bool take_answers(bool wait) {
    char block[4096];
    const long received = socket_->receive(block, sizeof block, wait ? time_left_ms() : 0);
    if (received == StreamSocket::kTimedOut) {
      if (wait) {
        if (answered_ == answered_at_exchange_) {
          lose("No answer from the remote_bitbang server " + adapter_.name + " within " + seconds() + " seconds");
        } else {
          lose("The remote_bitbang server " + adapter_.name + " did not answer in full within " + seconds() +
               " seconds");
        }
      }
      return false;
    }
    if (received <= 0) {
      lose("Lost the connection to the remote_bitbang server " + adapter_.name);
      return false;
    }
    if (static_cast<std::size_t>(received) > unread_) {
      lose("The remote_bitbang server " + adapter_.name + " sent more answers than it was asked for");
      return false;
    }
    for (long i = 0; i < received; ++i) {
      const char answer = block[i];
      if (answer != '0' && answer != '1') {
        char shown[8];
        std::snprintf(shown, sizeof shown, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(answer)));
        lose("The remote_bitbang server " + adapter_.name + " answered " + shown + " where TDO ('0' or '1') belongs");
        return false;
      }
      answers_.push_back(answer == '1' ? 1 : 0);
      --unread_;
      ++answered_;
    }
    return true;
  }

  static std::string seconds() { return std::to_string(kWaitLimitMs / 1000); }

  // The pin operations cannot fail; once the server is lost the pins read as
  // a silent target, send nothing more, and say why once.
  void lose(const std::string& why) {
    if (socket_ == nullptr) return;
    output_.message("%s\n", why.c_str());
    socket_.reset();
    lost_ = true;
  }

  AdapterSpec adapter_;
  Output& output_;
  std::unique_ptr<StreamSocket> socket_;
  std::string out_;
  std::size_t unread_ = 0;
  std::vector<std::uint8_t> answers_;
  // The reset lines as last sent: both released when a connection starts.
  PinLevels reset_levels_ = kResetLines;
  Clock::time_point deadline_{};
  // Answers taken in, in all and when the present wait began.
  std::uint64_t answered_ = 0;
  std::uint64_t answered_at_exchange_ = 0;
  bool lost_ = false;
};

}  // namespace

std::unique_ptr<JtagPins> make_remote_bitbang_pins(const AdapterSpec& adapter, Output& out) {
  return std::make_unique<RemoteBitbangPins>(adapter, out);
}

}  // namespace quillox
