// Helpers shared by the tests: scratch directories, small files, captured output.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/fatal.hpp"

namespace vornal::testing {

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);
void write_floats(const std::string& path, const std::vector<float>& v);
std::vector<float> read_floats(const std::string& path);

// A smooth model of nx x nz cells, x fastest, rows and columns counted from 1: the velocity
// 1800 + gradient z, plus a Gaussian lens of peak `lens` (velocity units) centred at cell
// (cx, cz), exp(-r^2 / width) in cells squared.
struct lens_shape {
  float gradient, cx, cz, width;
};
std::vector<float> lens_model(int nx, int nz, const lens_shape& shape, float lens);

// The stop that f() ends with; a test failure (and an empty stop) when it returns normally.
vornal::Fatal fatal_of(const std::function<void()>& f);

// Runs f with standard output redirected to a string (also catches printf and std::cout).
std::string capture_stdout(const std::function<void()>& f);

// Denormals flush to zero on this thread and on every thread of the OpenMP team, as the
// program sets them at its entry.
void flush_denormals();

}  // namespace vornal::testing
