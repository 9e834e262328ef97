// make_example_models --nx N --nz N --dx D --true PATH --start PATH [--water ROWS] [--smooth R]
//                     [--linear VTOP,VBOTTOM] [--xfast]
//
// Writes the true and the starting velocity model of the example, in m/s on a grid of nx
// columns by nz rows with spacing dx metres, as raw float32 model files (no header). With
// --xfast the file holds depth rows one after the other (x fastest, the layout of XFAST=T);
// without it, columns one after the other (z fastest, the layout of the default XFAST=F).
//
// True model, from the top down (cell (ix, iz) stands at x = (ix-1) dx, z = (iz-1) dx):
//   - a water layer of 1500 m/s in rows 1..ROWS (default 0: none);
//   - below the sea floor four layers of 1800, 2200, 2600 and 3000 m/s, separated by gently
//     curved interfaces (an anticline with a slight regional dip), at about 1/4, 1/2 and 3/4
//     of the depth below the sea floor;
//   - a normal fault dipping 60 degrees towards +x from the sea floor down, whose hanging wall
//     (the side to the right of the fault) has slid down along the fault plane by 7 % of the
//     sediment thickness, offsetting every interface;
//   - a high-velocity lens of 3400 m/s, an ellipse of 22 % of the width by 12 % of the
//     sediment thickness, in the hanging wall right of the fault.
// Starting model: the slowness of the true model below the sea floor smoothed with a 2-D
// Gaussian of standard deviation R/2 cells (default R = 15 cells, about a wavelength at the
// example's peak frequency; the kernel reaches out to 3/2 R), the edges of the smoothed region
// replicated outwards; the water rows are copied unchanged. With --linear VTOP,VBOTTOM the
// starting model is instead a 1-D model that knows nothing of the layers, the fault nor the
// lens: the velocity grows linearly with depth from VTOP in the first row below the sea floor
// to VBOTTOM in the last row (the water rows again unchanged), the usual start of an
// inversion that has to build the model from its long wavelengths.
// Everything is deterministic: the same arguments give the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "core/array.hpp"

namespace {

using vornal::Array2;

struct options {
  int nx = 0, nz = 0;                // model columns and rows
  double dx = 0.0;                   // grid spacing, m
  int water = 0;                     // rows of water on top
  double smooth = 15.0;              // smoothing radius of the starting model, cells
  double vtop = 0.0, vbottom = 0.0;  // --linear: 1-D starting model, m/s (0: smoothed model)
  bool xfast = false;                // file layout: rows (x fastest) or columns (z fastest)
  std::string true_path, start_path;
};

constexpr float v_water = 1500.0f;                                  // m/s
constexpr float v_layer[4] = {1800.0f, 2200.0f, 2600.0f, 3000.0f};  // m/s, top to bottom
constexpr float v_lens = 3400.0f;                                   // m/s

[[noreturn]] void usage(const char* why) {
  if (why) std::fprintf(stderr, "make_example_models: %s\n", why);
  std::fprintf(why ? stderr : stdout,
               "usage: make_example_models --nx N --nz N --dx D --true PATH --start PATH"
               " [--water ROWS] [--smooth R] [--linear VTOP,VBOTTOM] [--xfast]\n"
               "  --water ROWS  rows of 1500 m/s water on top (default 0)\n"
               "  --smooth R    smoothing radius of the starting model in cells (default 15)\n"
               "  --linear VTOP,VBOTTOM  starting model: velocity linear in depth from VTOP below the\n"
               "                sea floor to VBOTTOM in the last row, in place of the smoothed model\n"
               "  --xfast       write depth rows (x fastest, XFAST=T); default columns (z fastest, XFAST=F)\n");
  std::exit(why ? 2 : 0);
}

long to_int(const std::string& key, const std::string& s) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0') usage((key + " needs an integer, got '" + s + "'").c_str());
  return v;
}

double to_real(const std::string& key, const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0') usage((key + " needs a number, got '" + s + "'").c_str());
  return v;
}

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i], val;
    if (key == "-h" || key == "--help") usage(nullptr);
    if (key == "--xfast") {
      o.xfast = true;
      continue;
    }
    if (const auto eq = key.find('='); eq != std::string::npos) {
      val = key.substr(eq + 1);
      key = key.substr(0, eq);
    } else {
      if (i + 1 >= argc) usage((key + " needs a value").c_str());
      val = argv[++i];
    }
    if (key == "--nx")
      o.nx = static_cast<int>(to_int(key, val));
    else if (key == "--nz")
      o.nz = static_cast<int>(to_int(key, val));
    else if (key == "--dx")
      o.dx = to_real(key, val);
    else if (key == "--water")
      o.water = static_cast<int>(to_int(key, val));
    else if (key == "--smooth")
      o.smooth = to_real(key, val);
    else if (key == "--linear") {
      const auto comma = val.find(',');
      if (comma == std::string::npos) usage(("--linear needs VTOP,VBOTTOM, got '" + val + "'").c_str());
      o.vtop = to_real(key, val.substr(0, comma));
      o.vbottom = to_real(key, val.substr(comma + 1));
      if (!(o.vtop > 0.0) || !(o.vbottom > 0.0))
        usage(("--linear velocities must be positive, got '" + val + "'").c_str());
    } else if (key == "--true")
      o.true_path = val;
    else if (key == "--start")
      o.start_path = val;
    else
      usage(("unknown option " + key).c_str());
  }
  if (o.nx < 1 || o.nz < 1) usage("--nx and --nz must be at least 1");
  if (!(o.dx > 0.0)) usage("--dx must be positive");
  if (o.water < 0 || o.water >= o.nz) usage("--water must lie in 0..nz-1");
  if (!(o.smooth >= 0.0)) usage("--smooth must not be negative");
  if (o.true_path.empty() || o.start_path.empty()) usage("--true and --start are required");
  return o;
}

// Layered, faulted earth with a lens; velocities in m/s.
Array2 true_model(const options& o) {
  const double lx = o.nx * o.dx;      // width, m
  const double zw = o.water * o.dx;   // depth of the sea floor, m
  const double h = std::fma(o.nz, o.dx, -zw);  // sediment thickness, m
  const double dip = 60.0 * std::numbers::pi / 180.0;
  const double fault_x0 = 0.30 * lx;                        // where the fault meets the sea floor, m
  const double throw_ = 0.07 * h;                           // vertical slip of the hanging wall, m
  const double heave = throw_ / std::tan(dip);              // horizontal slip, m
  const double lens_x = 0.72 * lx, lens_z = std::fma(0.52, h, zw);  // lens centre, m
  const double lens_a = 0.11 * lx, lens_b = 0.06 * h;       // lens semi-axes, m

  // Depth of interface k (0..2) at horizontal position x, m.
  auto interface_depth = [&](int k, double x) {
    const double base[3] = {0.25, 0.50, 0.75};
    const double bend[3] = {0.04, 0.06, 0.08};
    const double s = x / lx;
    return std::fma(h, std::fma(-bend[k], std::sin(std::numbers::pi * s), base[k]) + 0.04 * (s - 0.5), zw);
  };

  Array2 v(1, o.nx, 1, o.nz);
  for (int iz = 1; iz <= o.nz; ++iz) {
    const double z = (iz - 1) * o.dx;
    for (int ix = 1; ix <= o.nx; ++ix) {
      const double x = (ix - 1) * o.dx;
      if (iz <= o.water) {
        v(ix, iz) = v_water;
        continue;
      }
      // A point of the hanging wall came from up-dip along the fault plane.
      double xs = x, zs = z;
      if (x > fault_x0 + (z - zw) / std::tan(dip)) {
        xs = x - heave;
        zs = z - throw_;
      }
      int layer = 0;
      for (int k = 0; k < 3; ++k)
        if (zs >= interface_depth(k, xs)) layer = k + 1;
      float vel = v_layer[layer];
      const double ex = (x - lens_x) / lens_a, ez = (z - lens_z) / lens_b;
      if (std::fma(ex, ex, ez * ez) <= 1.0) vel = v_lens;
      v(ix, iz) = vel;
    }
  }
  return v;
}

// One pass of a normalised 1-D kernel along x (along_x) or z over rows z0..nz, edges replicated.
void convolve(Array2& a, int z0, const std::vector<double>& w, bool along_x) {
  const int r = static_cast<int>(w.size() / 2);
  const int nx = a.xhi(), nz = a.zhi();
  Array2 out(1, nx, 1, nz);
  out.copy_from(a);
  for (int iz = z0; iz <= nz; ++iz)
    for (int ix = 1; ix <= nx; ++ix) {
      double s = 0.0;
      for (int k = -r; k <= r; ++k) {
        const int jx = along_x ? std::clamp(ix + k, 1, nx) : ix;
        const int jz = along_x ? iz : std::clamp(iz + k, z0, nz);
        s = std::fma(w[k + r], a(jx, jz), s);
      }
      out(ix, iz) = static_cast<float>(s);
    }
  a = std::move(out);
}

// 1-D model: velocity linear in depth below the water, from vtop to vbottom; water rows kept.
Array2 linear_model(const Array2& vtrue, const options& o) {
  Array2 v(1, o.nx, 1, o.nz);
  const int rows = o.nz - o.water;  // sediment rows, >= 1
  for (int iz = 1; iz <= o.nz; ++iz) {
    const double r = rows > 1 ? static_cast<double>(iz - o.water - 1) / (rows - 1) : 0.0;
    const float vel = static_cast<float>(std::fma(o.vbottom - o.vtop, r, o.vtop));
    for (int ix = 1; ix <= o.nx; ++ix) v(ix, iz) = iz <= o.water ? vtrue(ix, iz) : vel;
  }
  return v;
}

// Smoothed slowness of the sediments below the water, water rows kept.
Array2 start_model(const Array2& vtrue, const options& o) {
  if (o.vtop > 0.0) return linear_model(vtrue, o);
  Array2 s(1, o.nx, 1, o.nz);
  for (int iz = 1; iz <= o.nz; ++iz)
    for (int ix = 1; ix <= o.nx; ++ix) s(ix, iz) = 1.0f / vtrue(ix, iz);
  const double sigma = o.smooth / 2.0;
  if (sigma > 0.0) {
    const int r = static_cast<int>(std::ceil(3.0 * sigma));
    std::vector<double> w(2 * r + 1);
    double sum = 0.0;
    for (int k = -r; k <= r; ++k) sum += w[k + r] = std::exp(-0.5 * (k / sigma) * (k / sigma));
    for (double& x : w) x /= sum;
    convolve(s, o.water + 1, w, true);
    convolve(s, o.water + 1, w, false);
  }
  Array2 v(1, o.nx, 1, o.nz);
  for (int iz = 1; iz <= o.nz; ++iz)
    for (int ix = 1; ix <= o.nx; ++ix) v(ix, iz) = iz <= o.water ? vtrue(ix, iz) : 1.0f / s(ix, iz);
  return v;
}

bool write_model(const std::string& path, const Array2& v, bool xfast) {
  std::vector<float> buf;
  buf.reserve(v.size());
  if (xfast) {
    for (int iz = 1; iz <= v.zhi(); ++iz)
      for (int ix = 1; ix <= v.xhi(); ++ix) buf.push_back(v(ix, iz));
  } else {
    for (int ix = 1; ix <= v.xhi(); ++ix)
      for (int iz = 1; iz <= v.zhi(); ++iz) buf.push_back(v(ix, iz));
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size() * sizeof(float)));
  f.close();
  return static_cast<bool>(f);
}

void report(const char* what, const std::string& path, const Array2& v) {
  const float* p = v.data();
  const auto [lo, hi] = std::minmax_element(p, p + v.size());
  std::printf("make_example_models: %s model %dx%d, %.1f..%.1f m/s -> %s\n", what, v.nx(), v.nz(), *lo, *hi,
              path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const options o = parse(argc, argv);
  const Array2 vt = true_model(o);
  const Array2 vs = start_model(vt, o);
  for (const auto& [what, path, v] : {std::tuple{"true", &o.true_path, &vt}, std::tuple{"start", &o.start_path, &vs}}) {
    if (!write_model(*path, *v, o.xfast)) {
      std::fprintf(stderr, "make_example_models: cannot write %s\n", path->c_str());
      return 1;
    }
    report(what, *path, *v);
  }
  return 0;
}
