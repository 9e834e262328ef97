// Gather and wavelet files: one raw float32 record per file, samples fastest.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/mystring_mod.hpp"
#include "core/fatal.hpp"
#include "core/finite.hpp"
#include "io/myio.hpp"

namespace vornal::myio {

// Builds gather and wavelet file names and moves raw float records between memory and disk. Writes
// end in write_file_atomically, a subsampled gather being packed into a buffer first. Reads go
// through read_floats_checked, which scans each block as it arrives; read_record turns the count
// read and the index of the first bad value into a fatal message or accepts the data.
std::string gather_name(const std::string& prefix, const std::string& tag, int index, const std::string& suffix) {
  using mystring_mod::trim_right;
  // Trimmed again after the tag is added, so trailing blanks of either part never separate the
  // name from its number.
  std::string name = trim_right(trim_right(prefix) + tag) + mystring_mod::decimal_text(index) + trim_right(suffix);
  return mystring_mod::name100(name);
}

std::string wavelet_name(const std::string& csgout_file) {
  return mystring_mod::name100(mystring_mod::trim_right(csgout_file) + "_SrcWvlt.bin");
}

void write_record(const std::string& fname, const float* data, std::size_t n) {
  write_file_atomically(fname, data, n * sizeof(float), "cannot create file " + fname);
}

// Returns the number of values read; bad is the index of the first non-finite one, or n when there
// is none, so callers test bad < got.
std::size_t read_floats_checked(std::FILE* f, float* data, std::size_t n, std::size_t& bad) {
  constexpr std::size_t kBlock = 1 << 16;  // 256 KiB: checked while still in cache
  bad = n;
  std::size_t got = 0;
  while (got < n) {
    const std::size_t want = std::min(kBlock, n - got);
    const std::size_t r = std::fread(data + got, sizeof(float), want, f);
    // Once one is found, later blocks are read but no longer scanned, which keeps the first index
    // and a full count.
    if (bad == n) {
      const std::size_t k = first_nonfinite(data + got, r);
      if (k < r) bad = got + k;
    }
    got += r;
    if (r < want) break;
  }
  return got;
}

std::string value_text(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

void read_record(const std::string& fname, float* data, std::size_t n, std::size_t rows, const char* unit) {
  // A directory opens for reading but yields no bytes: it is no gather file either.
  std::error_code ec;
  if (std::filesystem::is_directory(fname, ec))
    fatal("  read error read_binfile_r2\ncannot open gather file " + fname + ": is a directory", "");
  std::FILE* f = std::fopen(fname.c_str(), "rb");
  if (!f) fatal("  read error read_binfile_r2\ncannot open gather file " + fname, "");
  std::size_t bad = n;
  const std::size_t got = read_floats_checked(f, data, n, bad);
  std::fclose(f);
  if (bad < got) {
    // Both numbers count from 1: with rows = 100, bad = 250 gives trace 3, position 51.
    const std::string where =
        rows > 0 ? "trace " + std::to_string(bad / rows + 1) + ", " + unit + " " + std::to_string(bad % rows + 1)
                 : std::string("value ") + std::to_string(bad + 1);
    fatal("gather file " + fname + " holds a non-finite value (" + value_text(data[bad]) + ") at " + where);
  }
  if (got != n) {
    const auto size = std::filesystem::file_size(fname, ec);
    fatal("gather file " + fname + " is too short: expected " + std::to_string(n * sizeof(float)) + " bytes, found " +
          std::to_string(ec ? 0 : size));
  }
}

void write_gather_subsampled(const std::string& fname, const Array2& g, int nrows, int ntr, int k) {
  if (k < 1) k = 1;
  // Rounded up so that row 1 is always kept: nrows = 10 and k = 4 give 3 samples, rows 1, 5 and 9.
  const int ns = (nrows + k - 1) / k;
  std::vector<float> buf(static_cast<std::size_t>(ns) * static_cast<std::size_t>(ntr > 0 ? ntr : 0));
  for (int j = 1; j <= ntr; ++j)
    for (int i = 0; i < ns; ++i) buf[static_cast<std::size_t>(j - 1) * ns + i] = g(1 + i * k, j);
  write_record(fname, buf.data(), buf.size());
}

}  // namespace vornal::myio
