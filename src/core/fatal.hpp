// The one way the program stops on a fatal condition.
//
// fatal() throws; main catches, prints the message lines on standard output and the stop
// text on standard error, and ends every MPI process with a non-zero status (MPI_Abort), so a
// fatal error on one rank never leaves the others waiting in a collective call. Tests catch
// the exception and inspect both texts.
#pragma once

#include <stdexcept>
#include <string>

namespace vornal {

class Fatal : public std::runtime_error {
 public:
  // message: the line(s) printed on standard output (may be empty);
  // stop: the stop text (may be empty), printed on standard error.
  Fatal(std::string message, std::string stop)
      : std::runtime_error(message.empty() ? stop : message), message_(std::move(message)), stop_(std::move(stop)) {}
  const std::string& message() const noexcept { return message_; }
  const std::string& stop() const noexcept { return stop_; }

 private:
  std::string message_;
  std::string stop_;
};

// Stop the run: `message` on standard output, `stop` as the stop text.
[[noreturn]] inline void fatal(std::string message, std::string stop = {}) {
  throw Fatal(std::move(message), std::move(stop));
}

// A stop with a stop text only (the message line is the stop text itself).
[[noreturn]] inline void stop(std::string text) { throw Fatal({}, std::move(text)); }

}  // namespace vornal
