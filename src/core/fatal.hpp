// The one way the program stops on a fatal condition.
//
// fatal() throws; main catches, prints the message lines on standard output and the stop
// text on standard error, and ends every MPI process with a non-zero status (MPI_Abort), so a
// fatal error on one rank never leaves the others waiting in a collective call. Tests catch
// the exception and inspect both texts.
//
// fatal_all() is the stop that every process reaches alike, at the same check of the same
// values (the set-up checks of broadcast parameters): rank 0 alone prints it, and every
// process ends with a non-zero status once it is printed (mympi0::end_alike).
#pragma once

#include <stdexcept>
#include <string>

namespace vornal {

class Fatal : public std::runtime_error {
 public:
  // message: the line(s) printed on standard output (may be empty);
  // stop: the stop text (may be empty), printed on standard error.
  // collective: every process stops at this same check (fatal_all).
  Fatal(std::string message, std::string stop, bool collective = false)
      : std::runtime_error(message.empty() ? stop : message),
        message_(std::move(message)),
        stop_(std::move(stop)),
        collective_(collective) {}
  const std::string& message() const noexcept { return message_; }
  const std::string& stop() const noexcept { return stop_; }
  bool collective() const noexcept { return collective_; }

 private:
  std::string message_;
  std::string stop_;
  bool collective_ = false;
};

// Stop the run: `message` on standard output, `stop` as the stop text.
[[noreturn]] inline void fatal(std::string message, std::string stop = {}) {
  throw Fatal(std::move(message), std::move(stop));
}

// Stop the run at a check that every process makes alike: printed once, by rank 0.
[[noreturn]] inline void fatal_all(std::string message) { throw Fatal(std::move(message), {}, true); }

// The line of a run that needs more memory than a process can have.
inline constexpr const char* kOutOfMemory =
    "vornal: out of memory: the grid (nx, nz, npml), nt and the receivers need more memory than this process can "
    "allocate; the memory line of each process shows what a smaller run takes";

// A stop with a stop text only (the message line is the stop text itself).
[[noreturn]] inline void stop(std::string text) { throw Fatal({}, std::move(text)); }

}  // namespace vornal
