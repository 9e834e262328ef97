// Shared pieces of the fuzz targets: one scratch directory per fuzzing process, raw writes of
// the input bytes, a small reader of leading control bytes, and the rule for stops.
//
// A reader may refuse its input only by stopping the run: vornal::Fatal with a message (or a
// stop text) that says why. Any other exception, a crash or a sanitizer report is a finding.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/fatal.hpp"

namespace vornal::fuzz {

// The scratch directory, made on first use and removed when the process ends.
inline const std::string& scratch() {
  static const std::string dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "vornal-fuzz-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    static std::string keep = templ;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(keep, ec);
    });
    return templ;
  }();
  return dir;
}

inline std::string scratch_file(const std::string& name) { return scratch() + "/" + name; }

inline void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (n && std::fwrite(data, 1, n, f) != n) std::abort();
  std::fclose(f);
}

// True when the first n 4-byte values of the bytes are finite floats (the readers refuse a NaN
// or an infinity among the values they take).
inline bool all_finite(const std::uint8_t* data, std::size_t size, std::size_t n) {
  for (std::size_t i = 0; i < n && 4 * i + 4 <= size; ++i) {
    std::uint32_t u = 0;
    for (int k = 3; k >= 0; --k) u = (u << 8) | data[4 * i + static_cast<std::size_t>(k)];
    if ((u & 0x7f800000u) == 0x7f800000u) return false;
  }
  return true;
}

// Takes control values from the front of the input; zero once it is used up.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
  std::uint8_t take() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  // A small signed value lo..hi.
  int take_in(int lo, int hi) { return lo + static_cast<int>(take() % static_cast<unsigned>(hi - lo + 1)); }
  const std::uint8_t* rest() const { return p_; }
  std::size_t rest_size() const { return n_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// Runs f; a stop is an accepted outcome when it says something. Returns true when f completed.
template <class F>
bool completes(F&& f) {
  try {
    f();
    return true;
  } catch (const Fatal& e) {
    if (e.message().empty() && e.stop().empty()) {
      std::fprintf(stderr, "fuzz: a stop without any text\n");
      std::abort();
    }
    return false;
  }
}

// A broken invariant of a reader that completed.
[[noreturn]] inline void finding(const std::string& what) {
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  std::abort();
}

}  // namespace vornal::fuzz
