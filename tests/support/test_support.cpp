/*
 * Carries tests' data through temporary files and turns what a callable does, stopping or
 * printing, into a value to check. Files are read and written in binary mode, so text comes back
 * byte for byte and floats keep the host's byte order. Output capture swaps descriptor 1 for the
 * whole process, so output from other threads lands in it too.
 */
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "core/float_mode.hpp"

namespace vornal::testing {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto p = base / ("vornal-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    // False means the name already exists, so another is drawn; path_ thus names a directory this
    // object created, which the destructor may delete.
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      break;
    }
  }
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_floats(const std::string& path, const std::vector<float>& v) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

std::vector<float> lens_model(int nx, int nz, const lens_shape& shape, float lens) {
  std::vector<float> v(static_cast<std::size_t>(nx) * nz);
  for (int z = 1; z <= nz; ++z)
    for (int x = 1; x <= nx; ++x) {
      const float r2 = (x - shape.cx) * (x - shape.cx) + (z - shape.cz) * (z - shape.cz);
      // Row-major from 1-based cells: with nx = 10, x = 3, z = 2 goes to index 12.
      v[static_cast<std::size_t>(z - 1) * nx + (x - 1)] = 1800.0f + shape.gradient * z + lens * std::exp(-r2 / shape.width);
    }
  return v;
}

std::vector<float> read_floats(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Division drops an incomplete last value: 10 bytes give 2 floats.
  std::vector<float> v(bytes.size() / sizeof(float));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}

vornal::Fatal fatal_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const vornal::Fatal& e) {
    return e;
  }
  // Non-fatal, so the return below still runs; exceptions of other types pass through to the
  // caller.
  ADD_FAILURE() << "no stop";
  return vornal::Fatal("", "");
}

std::string capture_stdout(const std::function<void()>& f) {
  // Text buffered earlier must leave before the switch, or it would end up in the capture.
  std::fflush(stdout);
  std::cout.flush();
  std::FILE* tmp = std::tmpfile();
  const int saved = ::dup(1);
  ::dup2(::fileno(tmp), 1);
  try {
    f();
  } catch (...) {
    std::fflush(stdout);
    std::cout.flush();
    ::dup2(saved, 1);
    ::close(saved);
    std::fclose(tmp);
    throw;
  }
  // Flush while descriptor 1 is still the temporary file, or the tail of f's output would reach
  // the real stdout.
  std::fflush(stdout);
  std::cout.flush();
  ::dup2(saved, 1);
  ::close(saved);
  std::rewind(tmp);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

void flush_denormals() { float_mode::flush_denormals(); }

}  // namespace vornal::testing
