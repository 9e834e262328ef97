// The model reader on arbitrary file contents: a model of a few cells in either storage order,
// dense or padded, with bounds of any sign, read from the input bytes. A completed read must
// hold the file's leading values in the order of the storage switch, and writing the model and
// reading it back must reproduce it bit for bit. A NaN or infinity among its values is refused.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/array.hpp"
#include "fuzz_support.hpp"
#include "io/myio.hpp"

using namespace vornal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes b(data, size);
  const int nx = b.take_in(0, 12), nz = b.take_in(0, 12);
  const int xlo = b.take_in(-3, 3), zlo = b.take_in(-3, 3);
  const std::uint8_t flags = b.take();
  const bool XFAST = flags & 1;
  const layout lay = (flags & 2) ? layout::padded : layout::dense;

  const std::string fname = fuzz::scratch_file("model.bin");
  fuzz::write_bytes(fname, b.rest(), b.rest_size());
  Array2 a(xlo, xlo + nx - 1, zlo, zlo + nz - 1, lay);
  a.fill(-1.0f);
  if (!fuzz::completes([&] { myio::io_model(a, fname, XFAST, true); })) {
    if (b.rest_size() >= 4 * a.size() && fuzz::all_finite(b.rest(), b.rest_size(), a.size()))
      fuzz::finding("a model file with enough finite values was refused");
    return 0;
  }
  if (b.rest_size() < 4 * a.size()) fuzz::finding("a short model file was accepted");
  if (!fuzz::all_finite(b.rest(), b.rest_size(), a.size())) fuzz::finding("a model with a non-finite value was accepted");

  // Value k of the file lands at (x, z) in record order.
  std::size_t k = 0;
  auto file_value = [&](std::size_t i) {
    std::uint32_t u;
    std::memcpy(&u, b.rest() + 4 * i, 4);
    return u;
  };
  auto bits = [](float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
  };
  if (XFAST) {
    for (int z = a.zlo(); z <= a.zhi(); ++z)
      for (int x = a.xlo(); x <= a.xhi(); ++x)
        if (bits(a(x, z)) != file_value(k++)) fuzz::finding("model value out of place (x fastest)");
  } else {
    for (int x = a.xlo(); x <= a.xhi(); ++x)
      for (int z = a.zlo(); z <= a.zhi(); ++z)
        if (bits(a(x, z)) != file_value(k++)) fuzz::finding("model value out of place (z fastest)");
  }

  // Round trip through a written file, which holds exactly nx*nz values.
  const std::string out = fuzz::scratch_file("model_out.bin");
  if (!fuzz::completes([&] { myio::io_model(a, out, XFAST, false); })) fuzz::finding("a model could not be written");
  Array2 back(xlo, xlo + nx - 1, zlo, zlo + nz - 1, layout::dense);
  if (!fuzz::completes([&] { myio::io_model(back, out, XFAST, true); }))
    fuzz::finding("a written model could not be read back");
  for (int z = a.zlo(); z <= a.zhi(); ++z)
    for (int x = a.xlo(); x <= a.xhi(); ++x)
      if (bits(a(x, z)) != bits(back(x, z))) fuzz::finding("the round trip changed a value");
  return 0;
}
