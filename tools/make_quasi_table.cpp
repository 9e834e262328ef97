// make_quasi_table [path]
//
// Writes the table of quasi-random numbers that the encoder draws its polarities and delays
// from (default name rand_5003.bin, which the program opens in its working directory).
//
// The table is 5003 single-precision values, 20012 bytes, little-endian, no header. Its values
// are the additive recurrence (Weyl sequence) of the golden ratio,
//
//     x_n = frac(n * g),   g = (sqrt(5) - 1) / 2 = 0.6180339887...,   n = 1..5003,
//
// computed in double precision and stored as float. The sequence has low discrepancy: any run
// of consecutive values spreads evenly over [0, 1), and so does every interleaved sub-sequence
// x_r, x_(r+p), x_(r+2p), ... (another Weyl sequence, of step frac(p g)) that a process walks
// when p processes share the table. The sources of one bundle therefore get polarities split
// about half and half, and delays spread over the whole allowed range. Only the order of the
// values within one draw matters to the program, not their range.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int n_values = 5003;  // entries of the table

// x_n = frac(n g), n = 1..count, in double, rounded to float.
std::vector<float> golden_weyl(int count) {
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  std::vector<float> v(count);
  for (int n = 1; n <= count; ++n) {
    const double x = n * g;
    v[n - 1] = static_cast<float>(x - std::floor(x));
  }
  return v;
}

// Raw little-endian float32 file, whatever the host's byte order.
bool write_le_floats(const std::string& path, const std::vector<float>& v) {
  std::vector<unsigned char> bytes(v.size() * 4);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto u = std::bit_cast<std::uint32_t>(v[i]);
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<unsigned char>(u >> (8 * b));
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  f.close();
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
    std::fprintf(argc > 2 ? stderr : stdout,
                 "usage: make_quasi_table [path]   (default rand_5003.bin)\n"
                 "writes 5003 float32 values x_n = frac(n*(sqrt(5)-1)/2), n = 1..5003, little-endian, no header\n");
    return argc > 2 ? 2 : 0;
  }
  const std::string path = argc == 2 ? argv[1] : "rand_5003.bin";
  if (!write_le_floats(path, golden_weyl(n_values))) {
    std::fprintf(stderr, "make_quasi_table: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("make_quasi_table: wrote %d values (%d bytes) to %s\n", n_values, 4 * n_values, path.c_str());
  return 0;
}
