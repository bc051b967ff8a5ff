#ifndef QUILLOX_BASE_RESULT_H
#define QUILLOX_BASE_RESULT_H

// Typed results for everything that can fail. A failure carries the one-line
// message the user should see and its exit class; where the message is shown
// (the terminal, a GDB console, a log) is decided once, at the top, never by the
// code that found the fault.
//
//   Status flush_block(...);                // success, or why not
//   Expected<std::uint32_t> read_word(...);  // a value, or why not
//
// Both are [[nodiscard]]: a dropped failure is a compile warning (an error in CI).

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace quillox {

// What kind of failure it is, which is also what the program's exit status says.
enum class ExitClass {
  kUsage,           // the command line or a command's words are wrong: status 1
  kCheckFailed,     // the work ended but a comparison or verification failed: status 2
  kAdapterFailure,  // the adapter could not be opened or the link to it was lost: status 3
  kCommandFailure,  // the command could not do its work: status 255 (-1)
  kGivenStatus,     // the status is one the failure brings along: a program run on the target chose it
                    // (RUN), a batch file's QUIT named it, or the GDB server ended with it
};

// The exit status a failure of this class ends the program with.
constexpr int exit_status_of(ExitClass exit_class) {
  switch (exit_class) {
    case ExitClass::kUsage: return 1;
    case ExitClass::kCheckFailed: return 2;
    case ExitClass::kAdapterFailure: return 3;
    case ExitClass::kCommandFailure: return 255;
    case ExitClass::kGivenStatus: return 255;  // the Error holds its own: exit_status_of(const Error&)
  }
  return 255;
}

struct Error {
  ExitClass exit_class = ExitClass::kCommandFailure;
  // One line without its line end; empty when the failure was already said
  // where it happened (a message fixed byte for byte at that place).
  std::string message;
  // kGivenStatus only: the status itself (never 0, which is success).
  int given_status = 0;
};

// The exit status this failure ends the program with.
inline int exit_status_of(const Error& error) {
  return error.exit_class == ExitClass::kGivenStatus ? error.given_status : exit_status_of(error.exit_class);
}

inline Error usage_error(std::string message) { return {ExitClass::kUsage, std::move(message)}; }
inline Error check_failed_error(std::string message) { return {ExitClass::kCheckFailed, std::move(message)}; }
inline Error adapter_error(std::string message) { return {ExitClass::kAdapterFailure, std::move(message)}; }
inline Error command_error(std::string message) { return {ExitClass::kCommandFailure, std::move(message)}; }
// A failure whose status was chosen elsewhere and was already said, if at all.
inline Error given_status_error(int status) {
  assert(status != 0);  // 0 is success, never a failure
  return {ExitClass::kGivenStatus, {}, status};
}

// Success, or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit, so `return command_error(..)`

  static Status ok() { return {}; }

  bool is_ok() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  const Error& error() const {
    assert(failed_);
    return error_;
  }
  Error take_error() {
    assert(failed_);
    return std::move(error_);
  }

 private:
  Error error_;
  bool failed_ = false;
};

// A value of type T, or an Error.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::move(value)) {}      // NOLINT: implicit on purpose
  Expected(Error error) : state_(std::move(error)) {}  // NOLINT: implicit on purpose

  bool is_ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return is_ok(); }

  T& value() {
    assert(is_ok());
    return std::get<T>(state_);
  }
  const T& value() const {
    assert(is_ok());
    return std::get<T>(state_);
  }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const {
    assert(!is_ok());
    return std::get<Error>(state_);
  }
  Error take_error() {
    assert(!is_ok());
    return std::move(std::get<Error>(state_));
  }
  // The failure as a Status, for a caller that passes it up.
  Status status() const { return is_ok() ? Status() : Status(error()); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace quillox

#endif
