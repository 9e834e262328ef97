#include "driver/progress.hpp"

#include <unistd.h>

#include <cstdio>

#include "core/mympi0.hpp"

namespace vornal {

progress::progress(std::string what, int total, bool enabled)
    : what_(std::move(what)), total_(total), t0_(mympi0::wtime()), on_(enabled && total > 0 && ::isatty(2)) {
  if (on_) show();
}

void progress::step(int n) {
  done_ += n;
  if (on_) show();
}

void progress::done() {
  if (on_) std::fprintf(stderr, "\n");
  on_ = false;
}

void progress::show() const {
  const double el = mympi0::wtime() - t0_;
  const double left = done_ > 0 ? el * (total_ - done_) / done_ : 0.0;
  std::fprintf(stderr, "\r%s: %d of %d bundles, %.0f s elapsed, about %.0f s left   ", what_.c_str(), done_, total_,
               el, left);
  std::fflush(stderr);
}

}  // namespace vornal
