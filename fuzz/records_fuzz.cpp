// The raw binary readers on arbitrary file contents: a gather record, the frequency-assignment
// table, and the wavelet reader. Shapes and positions come from the first bytes (zero, negative
// and past-the-end positions included); the rest is the file. A completed read must have taken
// exactly the file's bytes at the expected place; a gather with a NaN or infinity is refused.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/setup.hpp"
#include "core/offvec.hpp"
#include "fuzz_support.hpp"
#include "io/myio.hpp"
#include "source/encoding.hpp"

using namespace vornal;

namespace {
bool same_bytes(const void* a, const std::uint8_t* file, std::size_t file_size, std::size_t offset, std::size_t n) {
  return offset + n <= file_size && (n == 0 || std::memcmp(a, file + offset, n) == 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes b(data, size);
  const int which = b.take() % 3;
  const int n = b.take_in(-2, 200);
  const int nb = b.take_in(-1, 8), ib = b.take_in(-1, 8), k = b.take_in(-1, 8);
  const std::string fname = fuzz::scratch_file("record.bin");
  const std::uint8_t* file = b.rest();
  const std::size_t fsize = b.rest_size();
  fuzz::write_bytes(fname, file, fsize);

  switch (which) {
    case 0: {  // gather record of n floats
      const std::size_t count = static_cast<std::size_t>(std::max(n, 0));
      std::vector<float> g(count, -1.0f);
      if (fuzz::completes([&] { myio::read_record(fname, g.data(), count); })) {
        if (!same_bytes(g.data(), file, fsize, 0, 4 * count)) fuzz::finding("gather record not the file's bytes");
        if (!fuzz::all_finite(file, fsize, count)) fuzz::finding("a gather with a non-finite value was accepted");
      } else if (fsize >= 4 * count && fuzz::all_finite(file, fsize, count)) {
        fuzz::finding("a long enough gather file of finite values was refused");
      }
      break;
    }
    case 1: {  // bundle ib of block k, nb bundles of n integers per block
      std::vector<int> buf;
      if (fuzz::completes([&] { load_intv_perbun(buf, fname, n, nb, ib, k); })) {
        const std::int64_t pos = static_cast<std::int64_t>(std::max(n, 0)) * ((k - 1) * nb + ib - 1);
        if (buf.size() != static_cast<std::size_t>(std::max(n, 0))) fuzz::finding("assignment buffer of wrong size");
        if (!buf.empty() &&
            (pos < 0 || !same_bytes(buf.data(), file, fsize, 4 * static_cast<std::size_t>(pos), 4 * buf.size())))
          fuzz::finding("assignment integers not the file's bytes at the bundle's place");
      }
      break;
    }
    default: {  // wavelet of up to n samples
      OffVec<float> s(1, n);
      s.fill(0.0f);
      int count = -1;
      if (fuzz::completes([&] { read_binfile_r1(fname, s, count); })) {
        const std::size_t want = std::min<std::size_t>(fsize / 4, static_cast<std::size_t>(s.size()));
        if (count < 0 || static_cast<std::size_t>(count) != want) fuzz::finding("wavelet count wrong");
        if (!same_bytes(s.data(), file, fsize, 0, 4 * want)) fuzz::finding("wavelet samples not the file's bytes");
        for (int i = count + 1; i <= s.size(); ++i)
          if (s(i) != 0.0f) fuzz::finding("wavelet samples past the file's end not zero");
      }
      break;
    }
  }
  return 0;
}
