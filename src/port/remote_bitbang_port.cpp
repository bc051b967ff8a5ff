#include "port/remote_bitbang_port.h"

#include <cstdio>
#include <string>
#include <vector>

#include "port/stream_socket.h"

namespace quillox {

namespace {

constexpr std::size_t kSendBlock = 1 << 16;
// Answers left unread while more requests go out: past this many, read them
// first, so neither side's socket buffer fills while both wait to send.
constexpr std::size_t kMaxUnreadAnswers = 1 << 15;
// How long the server may stay silent while answers are owed. A server answers
// a whole block of requests in well under a second even when slowed down many
// times over; past this it is taken as stopped, and the command ends instead of
// waiting for ever.
constexpr int kAnswerTimeoutMs = 5000;

// The request that sets TCK, TMS and TDI ('0' + 4 * TCK + 2 * TMS + TDI), by
// data register bits 1-3 (TMS, TCK, TDI).
constexpr char kPinRequest[8] = {'0', '2', '4', '6', '1', '3', '5', '7'};
// A data register write becomes at most two requests: a reset change and the pins.
constexpr std::size_t kMaxRequestsPerWrite = 2;

constexpr std::uint8_t kStatusTdoHigh = 0x00;  // the port inverts BUSY: TDO 1 reads as bit 7 clear
constexpr std::uint8_t kStatusTdoLow = 0x80;

class RemoteBitbangPort final : public PortIo {
 public:
  RemoteBitbangPort(std::string_view name, Output& out) : name_(name), output_(out) {}

  int open(std::uint16_t base, std::string& why) override {
    base_ = base;
    std::string_view name = name_;
    if (name.starts_with("unix:")) {
      socket_ = connect_unix(std::string(name.substr(5)), why);
    } else {
      std::string_view host_and_port = name.substr(4);
      std::size_t colon = host_and_port.rfind(':');
      if (colon == std::string_view::npos || colon + 1 == host_and_port.size()) {
        why = "Cannot connect to " + std::string(host_and_port) + ": give the server as tcp:HOST:PORT";
        return -1;
      }
      std::string host(host_and_port.substr(0, colon));
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      socket_ = connect_tcp(host, std::string(host_and_port.substr(colon + 1)), why);
    }
    return socket_ != nullptr ? 0 : -1;
  }

  void write_byte(std::uint16_t address, std::uint8_t value) override {
    if (address != base_) return;  // only the data register has pins behind it
    char requests[kMaxRequestsPerWrite];
    out_.append(requests, put_write(requests, value));
    if (out_.size() >= kSendBlock) send_out();
  }

  bool takes_runs() const override { return true; }

  // The cable's runs, turned into requests in one pass: this is the path every
  // scan takes, millions of pin changes for a large memory transfer.
  void write_run(std::uint16_t base, const std::vector<std::uint8_t>& run) override {
    if (base != base_) {
      PortIo::write_run(base, run);
      return;
    }
    const std::size_t start = out_.size();
    out_.resize(start + kMaxRequestsPerWrite * run.size());
    char* next = out_.data() + start;
    for (std::uint8_t value : run) {
      if (value == QUEUED_STATUS_READ) {
        if (socket_ == nullptr) {
          answers_.push_back(kStatusTdoLow);
          continue;
        }
        *next++ = 'R';
        ++unread_;
        continue;
      }
      next = put_write(next, value);
    }
    out_.resize(static_cast<std::size_t>(next - out_.data()));
    if (out_.size() >= kSendBlock) send_out();
  }

  void queue_read(std::uint16_t address) override {
    if (address != static_cast<std::uint16_t>(base_ + 1) || socket_ == nullptr) {
      answers_.push_back(address != static_cast<std::uint16_t>(base_ + 1) ? 0xFF : kStatusTdoLow);
      return;
    }
    out_ += 'R';
    ++unread_;
    if (out_.size() >= kSendBlock) send_out();
  }

  void collect_reads(std::vector<std::uint8_t>& answers) override {
    send_out();
    read_answers(unread_);
    answers.swap(answers_);
    answers_.clear();
  }

  std::uint8_t read_byte(std::uint16_t address) override {
    queue_read(address);
    send_out();
    read_answers(unread_);
    std::uint8_t value = answers_.back();
    answers_.pop_back();
    return value;
  }

  void flush() override { send_out(); }

  bool link_lost() const override { return lost_; }

  void close() override {
    if (socket_ == nullptr) return;
    out_ += 'Q';
    send_out();
    read_answers(unread_);
    socket_.reset();
  }

 private:
  // Puts the requests for one write of the data register at `next` (a reset
  // change first, when the write makes one, then the pins; kMaxRequestsPerWrite
  // at most) and returns the end.
  char* put_write(char* next, std::uint8_t value) {
    const bool reset_asserted = (value & 0x01) == 0;
    if (reset_asserted != reset_asserted_) {
      *next++ = reset_asserted ? 's' : 'r';
      reset_asserted_ = reset_asserted;
    }
    *next++ = kPinRequest[(value >> 1) & 0x07];
    return next;
  }

  // Sends the held requests, then takes in the answers that have already come
  // without waiting for more, unless so many are owed that they must be read.
  void send_out() {
    if (out_.empty()) return;
    if (socket_ != nullptr && !socket_->send_all(out_))
      lose("Lost the connection to the remote_bitbang server " + name_);
    out_.clear();
    if (unread_ > kMaxUnreadAnswers) {
      read_answers(unread_ - kMaxUnreadAnswers / 2);
    } else if (unread_ > 0 && socket_ != nullptr) {
      take_answers(0);
    }
  }

  // Waits for the next `count` answers owed (all of them when the server is lost).
  void read_answers(std::size_t count) {
    const std::size_t wanted = unread_ - count;
    while (unread_ > wanted && socket_ != nullptr) {
      if (!take_answers(kAnswerTimeoutMs)) break;
    }
    if (socket_ == nullptr) {
      // The answers that will never come read as TDO 0.
      answers_.insert(answers_.end(), unread_, kStatusTdoLow);
      unread_ = 0;
    }
  }

  // Takes in the answers that come within `timeout_ms` (0: those already
  // here). False when none came: the server went silent or away.
  bool take_answers(int timeout_ms) {
    char block[4096];
    const std::size_t size = unread_ < sizeof block ? unread_ : sizeof block;
    const long received = socket_->receive(block, size, timeout_ms);
    if (received == StreamSocket::kTimedOut) {
      if (timeout_ms > 0) {
        lose("No answer from the remote_bitbang server " + name_ + " within " +
             std::to_string(kAnswerTimeoutMs / 1000) + " seconds");
      }
      return false;
    }
    if (received <= 0) {
      lose("Lost the connection to the remote_bitbang server " + name_);
      return false;
    }
    for (long i = 0; i < received; ++i) {
      const char answer = block[i];
      if (answer != '0' && answer != '1') {
        char shown[8];
        std::snprintf(shown, sizeof shown, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(answer)));
        lose("The remote_bitbang server " + name_ + " answered " + shown + " where TDO ('0' or '1') belongs");
        return false;
      }
      answers_.push_back(answer == '1' ? kStatusTdoHigh : kStatusTdoLow);
      --unread_;
    }
    return true;
  }

  // The pin operations cannot fail; once the server is lost the port answers
  // as a silent target, sends nothing more, and says why once.
  void lose(const std::string& why) {
    if (socket_ == nullptr) return;
    output_.message("%s\n", why.c_str());
    socket_.reset();
    lost_ = true;
  }

  std::string name_;
  Output& output_;
  std::unique_ptr<StreamSocket> socket_;
  std::uint16_t base_ = 0;
  std::string out_;
  std::size_t unread_ = 0;
  std::vector<std::uint8_t> answers_;
  bool reset_asserted_ = false;
  bool lost_ = false;
};

}  // namespace

bool is_remote_bitbang_name(std::string_view name) { return name.starts_with("tcp:") || name.starts_with("unix:"); }

std::unique_ptr<PortIo> make_remote_bitbang_port(std::string_view name, Output& out) {
  return std::make_unique<RemoteBitbangPort>(name, out);
}

}  // namespace quillox
