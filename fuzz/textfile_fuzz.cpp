// The one-value-per-line text reader (water-bottom profiles) on arbitrary file contents, for
// a few value counts. A completed read holds n finite values.
#include <cmath>
#include <cstdint>
#include <string>

#include "config/setup.hpp"
#include "core/offvec.hpp"
#include "fuzz_support.hpp"

using namespace vornal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes b(data, size);
  const int n = b.take_in(-1, 40);
  const std::string fname = fuzz::scratch_file("profile.txt");
  fuzz::write_bytes(fname, b.rest(), b.rest_size());
  OffVec<float> arr;
  if (fuzz::completes([&] { read_tex_r1(arr, fname, n); })) {
    if (arr.size() != std::max(n, 0) || arr.lo() != 1) fuzz::finding("profile of the wrong size");
    for (float v : arr)
      if (!std::isfinite(v)) fuzz::finding("a profile value that is not finite");
  }
  return 0;
}
