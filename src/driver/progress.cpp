#include "driver/progress.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/mympi0.hpp"

namespace vornal {

namespace {
// True when standard error reaches a terminal: directly, or, under mpirun, which forwards the
// processes' standard error through a pipe, through the launcher's own standard error.
bool stderr_is_terminal() {
  if (::isatty(2)) return true;
  const std::string parent = "/proc/" + std::to_string(::getppid()) + "/fd/2";
  const int fd = ::open(parent.c_str(), O_WRONLY | O_NOCTTY);
  if (fd < 0) return false;
  const bool tty = ::isatty(fd);
  ::close(fd);
  return tty;
}
}  // namespace

progress::progress(std::string what, std::string unit, int total, bool enabled, bool in_place)
    : what_(std::move(what)),
      unit_(std::move(unit)),
      total_(total),
      t0_(mympi0::wtime()),
      on_(enabled && total > 0 && stderr_is_terminal()),
      in_place_(in_place) {
  if (on_ && in_place_) show();
}

void progress::step(int n) {
  done_ += n;
  if (on_) show();
}

void progress::done() {
  if (on_ && in_place_) std::fprintf(stderr, "\n");
  on_ = false;
}

void progress::show() const {
  const double el = mympi0::wtime() - t0_;
  const double left = done_ > 0 ? el * (total_ - done_) / done_ : 0.0;
  std::fprintf(stderr, "%s%s: %d of %d %s, %.0f s elapsed, about %.0f s left%s", in_place_ ? "\r" : "", what_.c_str(),
               done_, total_, unit_.c_str(), el, left, in_place_ ? "   " : "\n");
  std::fflush(stderr);
}

}  // namespace vornal
