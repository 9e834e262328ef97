#include "driver/progress.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/mympi0.hpp"

namespace vornal {

namespace {

// True when `path` names a terminal device.
bool names_terminal(const std::string& path) {
  struct stat st {};
  return (path.rfind("/dev/pts/", 0) == 0 || path.rfind("/dev/tty", 0) == 0) && ::stat(path.c_str(), &st) == 0 &&
         S_ISCHR(st.st_mode);
}

// The target of a /proc link ("" when it cannot be read): reading it opens nothing.
std::string link_target(const std::string& link) {
  char buf[4096];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// True when this process's standard error reaches a terminal: it is one, or it is a pipe to
// the MPI launcher that started this process (which forwards it to its own standard error)
// and the launcher's standard error is a terminal. A standard error redirected to a file, of
// this process or of the launcher, never is. The launcher's descriptor is only looked at
// (its /proc link read), never opened.
bool stderr_is_terminal() {
  if (::isatty(2)) return true;
  if (link_target("/proc/self/fd/2").rfind("pipe:", 0) != 0) return false;
  const std::string parent = "/proc/" + std::to_string(::getppid());
  const std::string path = link_target(parent + "/exe");
  const std::string exe = path.substr(path.find_last_of('/') + 1);
  const std::string_view launchers[] = {"mpirun", "mpiexec", "orterun", "prterun", "orted", "prted"};
  if (std::find(std::begin(launchers), std::end(launchers), exe) == std::end(launchers)) return false;
  return names_terminal(link_target(parent + "/fd/2"));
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
