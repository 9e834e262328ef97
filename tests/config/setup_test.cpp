// Derived run set-up: switches, breakpoints, frequency axis, names, files, wavelet and its
// spectrum, and the checks that stop a meaningless run.
#include "config/setup.hpp"
#include "config/lowpass.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::TempDir;
using testing::write_floats;
using testing::write_text;

// A small valid run: 30 x 20 model, 2000 steps of 1 ms, 10 Hz, 8 sources in 4 bundles of 2
// clans, receiver windows on (frequency selection, one source per clan).
entire_param base_param() {
  entire_param ep;
  ep.op = {3, 4, 0, 1, 1, 0, 1, 2, 1, 1};
  ep.op.lbfgs_memory = 5;
  ep.sr.encode_every = 1;
  dm_param& dm = ep.dm;
  dm.lx = 4, dm.npml = 10, dm.nz = 20, dm.nx = 30, dm.nt = 2000;
  dm.dx = 10, dm.dt = 0.001f, dm.vmax = 3000, dm.vmin = 1500;
  sr_param& sr = ep.sr;
  sr.nw = -1, sr.nbtot = 4, sr.ncb = 2, sr.f0 = 10;
  sr.s1 = 1, sr.ds = 1, sr.ns = 8, sr.zs = 1, sr.g1 = 1, sr.dg = 1, sr.ng = 30, sr.zg = 2;
  sr.z_fix_v = -1, sr.slead = -1, sr.saptr = -1;
  io_param& io = ep.io;
  for (std::string* name :
       {&io.vel_ini_file, &io.vel_out_file, &io.vel_tru_file, &io.vel_Err_file, &io.dat_Err_file, &io.grd_ite_file,
        &io.csgin_file, &io.csgout_file, &io.trvlTim_file, &io.waterbottom_file, &io.srcwvlt_file, &io.freq_encod_file})
    *name = "n/a";
  io.csgfile_ext = ".bin";
  return ep;
}

struct DerivedCase {
  const char* what;
  std::function<void(entire_param&)> set;
  std::function<void(const entire_param&, float bytes)> check;
  int extIter = 0;
};

TEST(DerivedSetup, Cases) {
  TempDir dir;
  const std::string wb = dir.file("wb.txt");
  write_text(wb, [] {
    std::string t;
    for (int i = 1; i <= 30; ++i) t += std::to_string(10 + i % 3) + ".5\n";
    return t;
  }());

  const DerivedCase cases[] = {
      {"frequency axis: nw = 50, w1 = dw = pi; frequency selection makes the spectrum", [](entire_param&) {},
       [](const entire_param& ep, float bytes) {
         EXPECT_EQ(ep.sr.nw, 50);
         EXPECT_EQ(ep.sr.dw, 3.1415927f);
         EXPECT_EQ(ep.sr.w1, ep.sr.dw);
         EXPECT_EQ(ep.op.SINU, 1);
         EXPECT_EQ(ep.sr.MaxSrcDelay, 0);
         EXPECT_EQ(ep.sr.sw.size(), 50);
         EXPECT_EQ(ep.sr.phw.size(), 50);
         EXPECT_EQ(bytes, 4.0f * 2 * 2000 + 4.0f * 2 * 50);
       }},
      {"a given nw is kept", [](entire_param& ep) { ep.sr.nw = 7; },
       [](const entire_param& ep, float) { EXPECT_EQ(ep.sr.nw, 7); }},
      {"time encoding: MaxSrcDelay is half a period, 50 steps", [](entire_param& ep) { ep.op.TOW = 0; },
       [](const entire_param& ep, float bytes) {
         EXPECT_EQ(ep.op.SINU, 0);
         EXPECT_EQ(ep.sr.MaxSrcDelay, 50);
         EXPECT_FALSE(ep.sr.sw.allocated());
         EXPECT_EQ(bytes, 4.0f * 2 * 2000);
       }},
      {"nbundles above ns is limited to ns: no delays, no selection", [](entire_param& ep) { ep.sr.nbtot = 16; },
       [](const entire_param& ep, float) {
         EXPECT_EQ(ep.sr.nbtot, 8);
         EXPECT_EQ(ep.op.SINU, 0);
         EXPECT_EQ(ep.sr.MaxSrcDelay, 0);
       }},
      {"MUTE 2 without frequency selection becomes 0", [](entire_param& ep) { ep.op.MUTE = 2, ep.op.TOW = 0; },
       [](const entire_param& ep, float) { EXPECT_EQ(ep.op.MUTE, 0); }},
      {"MUTE 2 with frequency selection stays", [](entire_param& ep) { ep.op.MUTE = 2; },
       [](const entire_param& ep, float) { EXPECT_EQ(ep.op.MUTE, 2); }},
      {"MUTE 3 without windows: mute length 239", [](entire_param& ep) { ep.op.MUTE = 3, ep.op.TOW = 0; },
       [](const entire_param& ep, float) { EXPECT_EQ(ep.sr.mskWinLen1, 239); }},
      {"TOW 2 makes the window symmetric",
       [](entire_param& ep) { ep.op.TOW = 2, ep.sr.slead = -100, ep.sr.saptr = 240; },
       [](const entire_param& ep, float) {
         EXPECT_EQ(ep.sr.slead, -139);
         EXPECT_EQ(ep.sr.saptr, 279);
       }},
      {"FREESURF 5 lowers the model, sources and receivers",
       [](entire_param& ep) { ep.op.FREESURF = 5, ep.dm.nz = 200, ep.sr.zs = 1, ep.sr.zg = 2; },
       [](const entire_param& ep, float) {
         const dm_param& dm = ep.dm;
         EXPECT_EQ(std::vector<int>({dm.nz, ep.sr.zs, ep.sr.zg}), std::vector<int>({205, 6, 7}));
         EXPECT_EQ(std::vector<int>({dm.z1, dm.z2, dm.z3, dm.z4, dm.z5, dm.z6}),
                   std::vector<int>({-9, 0, 1, 205, 206, 215}));
         EXPECT_EQ(std::vector<int>({dm.x1, dm.x2, dm.x3, dm.x4, dm.x5, dm.x6}),
                   std::vector<int>({-9, 0, 1, 30, 31, 40}));
       }},
      {"FREESURF 1 only starts the grid at row 1",
       [](entire_param& ep) { ep.op.FREESURF = 1, ep.dm.nz = 200, ep.sr.zs = 1, ep.sr.zg = 2; },
       [](const entire_param& ep, float) {
         EXPECT_EQ(std::vector<int>({ep.dm.nz, ep.sr.zs, ep.sr.zg, ep.dm.z1}), std::vector<int>({200, 1, 2, 1}));
       }},
      {"forward modelling: csgout_file in the f0 directory, one source per bundle",
       [](entire_param& ep) {
         ep.op.FWI = 0, ep.sr.f0 = 12.7f, ep.sr.ncb = 3;
         ep.io.csgout_file = "data/obs.bin", ep.io.vel_tru_file = "model/true.bin", ep.io.vel_Err_file = "e";
       },
       [](const entire_param& ep, float) {
         EXPECT_EQ(ep.io.csgout_file, "data12/obs.bin");
         EXPECT_EQ(ep.sr.nbtot, 8);
         EXPECT_EQ(ep.sr.ncb, 1);
         EXPECT_EQ(ep.op.SINU, 0);
         EXPECT_EQ(ep.io.vel_ini_file, "model/true.bin");
         EXPECT_FALSE(ep.io.V_TRU_AVAIL);
       }},
      {"result names carry the bundle count; continued run starts from model/vB4_3.dat",
       [](entire_param& ep) {
         ep.io.vel_out_file = "model/v", ep.io.grd_ite_file = "grad/g", ep.io.vel_Err_file = "err/v";
         ep.io.dat_Err_file = "err/d", ep.io.vel_tru_file = "model/true.bin", ep.io.csgin_file = "obs/csg";
       },
       [](const entire_param& ep, float) {
         const io_param& io = ep.io;
         EXPECT_EQ(io.vel_out_file, "model/vB4_");
         EXPECT_EQ(io.grd_ite_file, "grad/gB4_");
         EXPECT_EQ(io.vel_Err_file, "err/vB4.dat");
         EXPECT_EQ(io.dat_Err_file, "err/dB4.dat");
         EXPECT_EQ(io.vel_ini_file, "model/vB4_3.dat");
         EXPECT_EQ(io.csgin_file, "obs10/csg");
         EXPECT_TRUE(io.V_TRU_AVAIL);
       },
       3},
      {"names not given stay n/a", [](entire_param&) {},
       [](const entire_param& ep, float) {
         EXPECT_EQ(ep.io.vel_out_file, "n/a");
         EXPECT_EQ(ep.io.dat_Err_file, "n/a");
         EXPECT_EQ(ep.io.csgin_file, "n/a");
         EXPECT_EQ(ep.io.vel_ini_file, "n/a");
         EXPECT_FALSE(ep.io.V_TRU_AVAIL);
       }},
      {"z_fix_v 0 drops the water-bottom file unread",
       [](entire_param& ep) { ep.sr.z_fix_v = 0, ep.io.waterbottom_file = "does/not/exist.txt"; },
       [](const entire_param& ep, float) {
         EXPECT_EQ(ep.io.waterbottom_file, "n/a");
         EXPECT_TRUE(ep.sr.waterBtm.allocated());
         EXPECT_EQ(ep.sr.waterBtm.size(), 0);
       }},
      {"water-bottom profile read; z_fix_v becomes the added rows + 1",
       [&wb](entire_param& ep) { ep.sr.z_fix_v = 3, ep.op.FREESURF = 5, ep.op.TOW = 0, ep.io.waterbottom_file = wb; },
       [](const entire_param& ep, float bytes) {
         ASSERT_EQ(ep.sr.waterBtm.size(), 30);
         EXPECT_EQ(ep.sr.waterBtm.lo(), 1);
         for (int i = 1; i <= 30; ++i) EXPECT_EQ(ep.sr.waterBtm(i), 10 + i % 3 + 0.5f) << i;
         EXPECT_EQ(ep.sr.z_fix_v, 6);
         EXPECT_EQ(bytes, 4.0f * 30 + 4.0f * 2 * 2000);
       }},
      {"z_fix_v without a water-bottom file: no profile", [](entire_param& ep) { ep.sr.z_fix_v = 3; },
       [](const entire_param& ep, float) {
         EXPECT_FALSE(ep.sr.waterBtm.allocated());
         EXPECT_EQ(ep.sr.z_fix_v, 3);
       }},
  };
  for (const DerivedCase& c : cases) {
    SCOPED_TRACE(c.what);
    entire_param ep = base_param();
    c.set(ep);
    const float bytes = init_entire_param(ep, c.extIter);
    c.check(ep, bytes);
    kill_entire_param(ep);
    EXPECT_FALSE(ep.sr.s.allocated());
    EXPECT_FALSE(ep.sr.sw.allocated());
  }
}

TEST(DerivedSetup, ForwardRunNeedsCsgout) {
  entire_param ep = base_param();
  ep.op.FWI = 0;
  try {
    init_entire_param(ep, 0);
    FAIL() << "no stop";
  } catch (const Fatal& e) {
    EXPECT_EQ(e.message(), "csgout_file needed for forward modeling!");
    EXPECT_EQ(e.stop(), "");
  }
}

// Forward modelling with extIter simulates an iteration's model, whose name carries ns
// bundles; an encoded inversion's parameter file names a model that never existed. Catches
// the I/O error instead of a line that says which file extIter selected and why.
TEST(DerivedSetup, ForwardRunOfAnIterationsModel) {
  TempDir dir;
  write_floats(dir.file("vB8_3.dat"), {1.0f});
  struct Case {
    std::string vel_out_file;
    std::string vel_ini_file;  // expected; empty: the run stops with `message`
    std::string message;
  };
  const Case cases[] = {
      {dir.file("v"), dir.file("vB8_3.dat"), ""},
      {dir.file("w"), "",
       "model file " + dir.file("wB8_3.dat") +
           " does not exist: extIter = 3 selects the model saved after iteration 3, with ns = 8 bundles in its "
           "name in forward modelling"},
      {"n/a", "",
       "extIter = 3 selects the model saved after iteration 3, named by vel_out_file; vel_out_file is not given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vel_out_file);
    entire_param ep = base_param();
    ep.op.FWI = 0, ep.io.csgout_file = "o/c", ep.io.vel_out_file = c.vel_out_file;
    try {
      init_entire_param(ep, 3);
      EXPECT_EQ(ep.io.vel_ini_file, c.vel_ini_file);
    } catch (const Fatal& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// fmax: in frequency selection it caps nw (the lines up to fmax, rounded, when nw is not
// given); the filter is made and the wavelet filtered; an fmax at or above the Nyquist
// frequency, or one whose delay exceeds the record, stops with the key and the reason.
// base_param: nt = 2000, dt = 1 ms (line m at m/2 Hz), frequency selection, f0 = 10 (nw 50).
TEST(DerivedSetup, FmaxCapsLinesAndStopsWhenMeaningless) {
  struct fmax_case {
    int nw;
    float fmax;
    int expect_nw;
  };
  for (const fmax_case c : {fmax_case{-1, 8.0f, 16}, fmax_case{10, 8.0f, 10}, fmax_case{40, 8.0f, 16}}) {
    entire_param ep = base_param();
    ep.sr.nw = c.nw;
    ep.sr.fmax = c.fmax;
    init_entire_param(ep, 0);
    EXPECT_EQ(ep.sr.nw, c.expect_nw) << c.nw;
    EXPECT_TRUE(lowpass::active());
    kill_entire_param(ep);
  }
  struct stop_case {
    float fmax;
    std::string message;
  };
  for (const stop_case& c :
       {stop_case{500.0f, "bad value for key fmax: 500 (must be below the Nyquist frequency 1/(2*dt) = 500 Hz)"},
        stop_case{1.0f, "bad value for key fmax: 1 (the low-pass filter delays every trace by 2210 samples (2.21 s), "
                        "the record holds nt = 2000; give a larger fmax or a longer record)"}}) {
    entire_param ep = base_param();
    ep.sr.fmax = c.fmax;
    EXPECT_EQ(testing::fatal_of([&] { init_entire_param(ep, 0); }).message(), c.message);
  }
  entire_param ep = base_param();
  init_entire_param(ep, 0);
  EXPECT_FALSE(lowpass::active());
  EXPECT_EQ(ep.sr.nw, 50);
  kill_entire_param(ep);
}

TEST(DerivedSetup, DirInsert) {
  const std::pair<const char*, const char*> cases[] = {
      {"data/csg.bin", "data10/csg.bin"},
      {"csg.bin", "10/csg.bin"},
      {"/csg.bin", "/10/csg.bin"},
      {"a/b/shot", "a/b10/shot"},
      {"a\\b.c", "a10/b.c"},                 // backslash separates too
      {"a/b\\c/d.e", "a/b\\c10/d.e"},        // the later separator counts
      {"v1.0/shot", "v1.010/shot"},          // a dot in the directory is no extension
      {"d/f.extension12", "d10/f.extensi"},  // extension kept in 8 characters
      {"d/f.tar.gz", "d10/f.tar.gz"},
      {"", "10/"},
  };
  for (const auto& [in, out] : cases) {
    std::string p = in;
    dir_insert(p, 10);
    EXPECT_EQ(p, out) << in;
  }
  std::string p = "d/f";
  dir_insert(p, -3);
  EXPECT_EQ(p, "d-3/f");
  // The file part is kept in 50 characters.
  p = "d/" + std::string(60, 'x') + ".bin";
  dir_insert(p, 1);
  EXPECT_EQ(p, "d1/" + std::string(50, 'x'));
}

TEST(Wavelet, RickerShapeAndZeroSum) {
  struct Case {
    int nt;
    int half;
    double tol;  // |sum| allowed; see below
  };
  // The samples sum to zero by construction; the tolerance covers single-precision rounding
  // over a few hundred samples and lies far below the sum without the Gaussian correction
  // (about 6e-5 for nt = 2000, about 8 for nt = 101), so a missing or wrong correction fails.
  const Case cases[] = {{2000, 124, 2e-5}, {101, 50, 2e-5}, {2, 0, 1e-7}};
  const float f0 = 10, dt = 0.001f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nt);
    OffVec<float> s(1, c.nt);
    s.fill(99.0f);
    ricker_t(s, f0, dt);
    const int len = 2 * c.half + 1;
    double sum = 0;
    for (int i = 1; i <= c.nt; ++i) sum += s(i);
    EXPECT_LT(std::fabs(sum), c.tol);
    for (int i = len + 1; i <= c.nt; ++i) ASSERT_EQ(s(i), 0.0f) << i;
    if (c.half == 0) continue;
    EXPECT_NE(s(len), 0.0f);
    // Independent evaluation in double: Ricker minus the Gaussian scaled to a zero sum,
    // centred on sample half+1. Tolerance: single-precision rounding of terms of size 1.
    std::vector<double> g(len), r(len);
    double gs = 0, rs = 0;
    for (int k = -c.half; k <= c.half; ++k) {
      const double a = std::pow(std::numbers::pi * f0 * double(dt) * k, 2);
      g[k + c.half] = std::exp(-a), r[k + c.half] = (1 - 2 * a) * std::exp(-a);
      gs += g[k + c.half], rs += r[k + c.half];
    }
    for (int i = 1; i <= len; ++i) EXPECT_NEAR(s(i), r[i - 1] - rs / gs * g[i - 1], 2e-6) << i;
    for (int k = 1; k <= c.half; ++k) EXPECT_EQ(s(c.half + 1 - k), s(c.half + 1 + k)) << k;
  }
  // Peak at sample 125 (0.124 s), close to 1.
  OffVec<float> s(1, 2000);
  ricker_t(s, f0, dt);
  EXPECT_EQ(std::max_element(s.begin(), s.end()) - s.begin() + 1, 125);
  EXPECT_NEAR(s(125), 1.0f, 1e-3);
}

TEST(Wavelet, FileReadKeepsTheRestZero) {
  TempDir dir;
  const std::string f = dir.file("w.bin");
  std::vector<float> v(100);
  for (int i = 0; i < 100; ++i) v[i] = 0.5f + i;
  write_floats(f, v);

  entire_param ep = base_param();
  ep.io.srcwvlt_file = f;
  ep.op.TOW = 0;
  init_entire_param(ep, 0);
  ASSERT_EQ(ep.sr.s.size(), 2000);
  for (int i = 1; i <= 100; ++i) ASSERT_EQ(ep.sr.s(i), 0.5f + (i - 1)) << i;
  for (int i = 101; i <= 2000; ++i) ASSERT_EQ(ep.sr.s(i), 0.0f) << i;

  // A file longer than the array is read in its leading part.
  OffVec<float> a(1, 10);
  int n = -1;
  read_binfile_r1(f, a, n);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(a(10), 9.5f);
  // A trailing partial value is not read.
  write_text(f, std::string(10, '\0'));
  read_binfile_r1(f, a, n);
  EXPECT_EQ(n, 2);
}

TEST(Wavelet, MissingOrEmptyFileStops) {
  TempDir dir;
  const std::string empty = dir.file("empty.bin");
  write_text(empty, "abc");  // shorter than one value
  for (const std::string& f : {dir.file("none.bin"), empty}) {
    OffVec<float> a(1, 10);
    int n = 0;
    try {
      read_binfile_r1(f, a, n);
      FAIL() << "no stop for " << f;
    } catch (const Fatal& e) {
      EXPECT_EQ(e.message().substr(0, e.message().find('\n')), "  read error read_binfile_r1");
      EXPECT_NE(e.message().find(f), std::string::npos) << e.message();
    }
  }
}

// A NaN or infinity in the wavelet file stops the set-up naming the file and the sample.
TEST(Wavelet, NonFiniteSampleStops) {
  TempDir dir;
  const std::string f = dir.file("w.bin");
  std::vector<float> w(30, 0.25f);
  w[11] = std::numeric_limits<float>::quiet_NaN();
  write_floats(f, w);
  entire_param ep = base_param();
  ep.io.srcwvlt_file = f;
  const Fatal e = testing::fatal_of([&] { init_entire_param(ep, 0); });
  EXPECT_EQ(e.message(), "wavelet file " + f + " holds a non-finite value (nan) at sample 12");
}

// The spectrum of a random wavelet against a direct DFT in double precision, scaled by 2/nt as
// the recorded spectra are: sw(iw)*cos(iw*dw*t + phw(iw)) is the wavelet's own line iw. Catches
// a wrong halfcomplex index (real/imaginary swapped, off by one, sign of the phase) and an
// amplitude that is not in the normalisation of the recorded data. Tolerance: single-precision
// FFT of unit-size samples, errors ~1e-6 * sqrt(nt) * max amplitude.
TEST(Wavelet, SpectrumMatchesDirectTransform) {
  for (int nt : {64, 63}) {
    SCOPED_TRACE(nt);
    TempDir dir;
    const std::string f = dir.file("w.bin");
    std::mt19937 gen(nt);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> v(nt);
    for (float& x : v) x = u(gen);
    write_floats(f, v);

    entire_param ep = base_param();
    ep.dm.nt = nt, ep.dm.dt = 0.004f, ep.io.srcwvlt_file = f;  // nw = trunc(0.01*640 + 0.5) = 6
    init_entire_param(ep, 0);
    ASSERT_EQ(ep.sr.nw, 6);
    ASSERT_EQ(ep.sr.sw.size(), 6);
    for (int iw = 1; iw <= 6; ++iw) {
      std::complex<double> x = 0;
      for (int j = 0; j < nt; ++j) x += double(v[j]) * std::polar(1.0, -2 * std::numbers::pi * iw * j / nt);
      x *= 2.0 / nt;
      const std::complex<double> got = std::polar(double(ep.sr.sw(iw)), double(ep.sr.phw(iw)));
      EXPECT_LT(std::abs(got - x), 1e-4 * std::abs(x) + 1e-5) << iw;
    }
  }
}

TEST(Fft, PlanFollowsTheLength) {
  // A unit impulse at sample 1 has the spectrum e^{-i 2 pi k / n}.
  for (int n : {8, 8, 5}) {
    myfftw0::init_fftw(n);
    ASSERT_EQ(myfftw0::length(), n);
    std::vector<float> x(n, 0.0f);
    x[1] = 1.0f;
    myfftw0::r2hc(x.data(), x.data());  // in place
    for (int k = 1; k <= (n - 1) / 2; ++k) {
      EXPECT_NEAR(x[k], std::cos(2 * std::numbers::pi * k / n), 1e-6);
      EXPECT_NEAR(x[n - k], -std::sin(2 * std::numbers::pi * k / n), 1e-6);
    }
  }
}

TEST(WaterBottom, ReadAndFaults) {
  TempDir dir;
  const std::string f = dir.file("wb.txt");
  // Blank lines are passed over; further values on a line are ignored.
  write_text(f, "3.5\r\n\n  4 7 8\n5e0, 9\n");
  OffVec<float> a;
  read_tex_r1(a, f, 3);
  ASSERT_EQ(a.size(), 3);
  EXPECT_EQ(std::vector<float>(a.begin(), a.end()), std::vector<float>({3.5f, 4.0f, 5.0f}));

  struct Case {
    std::string file;
    std::string text;  // written unless empty
    std::string message;
  };
  std::filesystem::create_directory(dir.file("sub"));  // a directory is no profile
  const Case cases[] = {
      {dir.file("none.txt"), "", "cannot open text file " + dir.file("none.txt") + ": 5 values expected, 0 found"},
      {dir.file("sub"), "", "cannot open text file " + dir.file("sub") + ": 5 values expected, 0 found"},
      {dir.file("short.txt"), "1\n2\n3\n",
       "text file " + dir.file("short.txt") + " ends early: 5 values expected, 3 found"},
      {dir.file("bad.txt"), "1\nabc\n3\n4\n5\n", "bad value on line 2 of text file " + dir.file("bad.txt") + ": abc"},
      {dir.file("long.txt"), "1\n2\n" + std::string(70000, '7') + "\n4\n5\n",
       "text file " + dir.file("long.txt") +
           ", line 3: longer than 65536 characters; it is not a text file of one value per line"},
  };
  for (const Case& c : cases) {
    if (!c.text.empty()) write_text(c.file, c.text);
    try {
      read_tex_r1(a, c.file, 5);
      FAIL() << "no stop for " << c.file;
    } catch (const Fatal& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }

  // Through the set-up: a short profile stops the run instead of reading past the end.
  write_text(f, "1\n2\n");
  entire_param ep = base_param();
  ep.sr.z_fix_v = 1, ep.io.waterbottom_file = f;
  EXPECT_THROW(init_entire_param(ep, 0), Fatal);
}

void one_source_bundles(entire_param& ep) { ep.sr.nbtot = ep.sr.ns; }

TEST(ParameterChecks, MeaninglessValuesStop) {
  struct Case {
    std::function<void(entire_param&)> set;
    std::string message;  // beginning of the stop message; empty: accepted
  };
  const Case cases[] = {
      {[](entire_param&) {}, ""},
      {[](entire_param& ep) { ep.dm.lx = 2; }, ""},
      {[](entire_param& ep) { ep.dm.lx = 8; }, ""},
      {[](entire_param& ep) { ep.dm.vmin = ep.dm.vmax; }, ""},
      {[](entire_param& ep) { ep.dm.nt = 101, ep.sr.nw = 50; }, ""},
      {[](entire_param& ep) { ep.dm.nt = 100, ep.sr.nw = 50, ep.op.TOW = 0; }, ""},
      {[](entire_param& ep) { ep.dm.nx = 0; }, "bad value for key nx: 0"},
      {[](entire_param& ep) { ep.dm.nz = -1; }, "bad value for key nz: -1"},
      {[](entire_param& ep) { ep.dm.nz = 0, ep.op.FREESURF = 5; }, "bad value for key nz: 0"},
      {[](entire_param& ep) { ep.dm.nt = 2; }, "bad value for key nt: 2"},
      {[](entire_param& ep) { ep.dm.nt = 0; }, "bad value for key nt: 0"},
      {[](entire_param& ep) { ep.sr.ns = 0; }, "bad value for key ns: 0"},
      {[](entire_param& ep) { ep.sr.ng = 0; }, "bad value for key ng: 0"},
      {[](entire_param& ep) { ep.sr.nbtot = 0; }, "bad value for key nbundles: 0"},
      {[](entire_param& ep) { ep.sr.ncb = 0; }, "bad value for key nclans_per_bundle: 0"},
      {[](entire_param& ep) { ep.dm.dx = 0; }, "bad value for key dx: 0"},
      {[](entire_param& ep) { ep.dm.dt = 0; }, "bad value for key dt: 0"},
      {[](entire_param& ep) { ep.dm.dt = -0.001f; }, "bad value for key dt: -0.001"},
      {[](entire_param& ep) { ep.sr.f0 = 0; }, "bad value for key f0: 0"},
      {[](entire_param& ep) { ep.dm.lx = 3; }, "bad value for key FDhalfw: 3"},
      {[](entire_param& ep) { ep.dm.lx = 1; }, "bad value for key FDhalfw: 1"},
      {[](entire_param& ep) { ep.dm.npml = 0; }, "bad value for key npml: 0"},
      {[](entire_param& ep) { ep.dm.vmin = -1; }, "bad value for key vmin: -1"},
      {[](entire_param& ep) { ep.dm.vmax = -1; }, "bad value for key vmax: -1"},
      {[](entire_param& ep) { ep.dm.vmin = 3500; }, "bad value for key vmin: 3500"},
      {[](entire_param& ep) { ep.dm.nt = 100, ep.sr.nw = 50; }, "bad value for key nw: 50"},
      // Frequency lines are made by forward modelling with receiver windows too (S gathers);
      // a derived nw counts like a given one.
      {[](entire_param& ep) { ep.op.FWI = 0, ep.dm.nt = 100, ep.sr.nw = 50, ep.io.csgout_file = "o/c"; },
       "bad value for key nw: 50 (the frequency-domain gathers of receiver windows need 2*nw+1 <= nt = 100)"},
      {[](entire_param& ep) { ep.op.FWI = 0, ep.op.TOW = 0, ep.dm.nt = 100, ep.sr.nw = 50, ep.io.csgout_file = "o/c"; },
       ""},
      {[](entire_param& ep) { ep.dm.nt = 100, ep.sr.f0 = 900; }, "bad value for key nw: 225 (derived from f0)"},
      // Extents that no index can count, named by the key that makes them large, and a run
      // that needs more memory than any machine has: stops before anything is allocated.
      {[](entire_param& ep) { ep.dm.npml = 2147483647; }, "bad value for key npml: 2147483647 (the padded grid"},
      {[](entire_param& ep) { ep.dm.nx = 2147483600, ep.sr.ng = 1; }, "bad value for key nx: 2147483600"},
      {[](entire_param& ep) { ep.dm.nz = 2147483600; }, "bad value for key nz: 2147483600"},
      {[](entire_param& ep) { ep.dm.lx = 1100000000; }, "bad value for key FDhalfw: 1100000000"},
      {[](entire_param& ep) { ep.op.MUTE = 2, ep.dm.nt = 1100000000, ep.sr.nw = 10; },
       "bad value for key nt: 1100000000 (MUTE = 2 runs 2*nt steps"},
      {[](entire_param& ep) { ep.dm.nt = 2147483647; }, kOutOfMemory},
      {[](entire_param& ep) { ep.dm.nx = 200000, ep.dm.nz = 200000; }, kOutOfMemory},
      // Velocity bounds and the conjugate-gradient cycle matter to inversion only.
      {[](entire_param& ep) { ep.op.FWI = 0, ep.dm.vmin = -1, ep.io.csgout_file = "o/c"; }, ""},
      {[](entire_param& ep) { ep.op.CGreset = 0; }, "bad value for key CGreset: 0"},
      {[](entire_param& ep) { ep.op.CGresetBlock = 0; }, "bad value for key CGresetBlock: 0"},
      {[](entire_param& ep) { ep.op.FWI = 0, ep.op.FWD_sbsmp = 0, ep.io.csgout_file = "o/c"; },
       "bad value for key FWD_sbsmp: 0"},
      // Geometry on the model.
      // The value named is the one in the parameter file; the rule shows how it was used.
      {[](entire_param& ep) { ep.sr.ds = 5; },
       "bad value for key ds: 5 (the column of the last source, s1+(ns-1)*ds = 1+(8-1)*5 = 36, must lie in 1..30)"},
      {[](entire_param& ep) { ep.sr.ds = -1; }, "bad value for key ds: -1"},
      {[](entire_param& ep) { ep.sr.s1 = 0; }, "bad value for key s1: 0"},
      {[](entire_param& ep) { ep.sr.zs = 21; }, "bad value for key zs: 21 (the source row must lie in 1..20)"},
      {[](entire_param& ep) { ep.sr.zs = 21, ep.op.FREESURF = 2; },
       "bad value for key zs: 21 (the source row must lie in -1..20, the model being lowered by FREESURF = 2 rows)"},
      {[](entire_param& ep) { ep.sr.zs = -1, ep.op.FREESURF = 2; }, ""},
      {[](entire_param& ep) { ep.sr.ng = 31; },
       "bad value for key dg: 1 (the column of the last receiver, g1+(ng-1)*dg = 1+(31-1)*1 = 31, must lie in 1..30)"},
      {[](entire_param& ep) { ep.sr.dg = 0; }, "bad value for key dg: 0"},
      {[](entire_param& ep) { ep.sr.zg = 0; }, "bad value for key zg: 0"},
      {[](entire_param& ep) { ep.op.CPML = 1; }, ""},
      {[](entire_param& ep) { ep.op.CPML = 2; }, "bad value for key CPML: 2 (must be 0 or 1)"},
      {[](entire_param& ep) { ep.op.CPML = -1; }, "bad value for key CPML: -1 (must be 0 or 1)"},
      {[](entire_param& ep) { ep.op.LSEARCH = 1; }, ""},
      {[](entire_param& ep) { ep.op.LSEARCH = 2; }, "bad value for key LSEARCH: 2 (must be 0 or 1)"},
      // The optimizer's memory and the encoders' period, in an inversion.
      {[](entire_param& ep) { ep.op.optimizer = kOptimizerLbfgs, ep.op.lbfgs_memory = 1, ep.sr.encode_every = 8; }, ""},
      {[](entire_param& ep) { ep.op.lbfgs_memory = 0; }, "bad value for key lbfgs_memory: 0 (must be at least 1)"},
      {[](entire_param& ep) { ep.sr.encode_every = -2; }, "bad value for key encode_every: -2 (must be at least 1)"},
      {[](entire_param& ep) { ep.op.FWI = 0, ep.io.csgout_file = "o/c", ep.sr.encode_every = 0; }, ""},
      // The L-BFGS memory counts in the memory check, only when L-BFGS runs: 2e9 pairs of this
      // model need 9.6 TB.
      {[](entire_param& ep) { ep.op.optimizer = kOptimizerLbfgs, ep.op.lbfgs_memory = 2000000000; }, kOutOfMemory},
      {[](entire_param& ep) { ep.op.optimizer = kOptimizerCg, ep.op.lbfgs_memory = 2000000000; }, ""},
      // The wavelet estimate's period and the data selection's values.
      {[](entire_param& ep) { ep.sr.estimate_wavelet = 3; }, ""},
      {[](entire_param& ep) { ep.sr.estimate_wavelet = -1; }, "bad value for key estimate_wavelet: -1"},
      {[](entire_param& ep) { ep.sr.estimate_source_strength = 2; }, ""},
      {[](entire_param& ep) { ep.sr.estimate_source_strength = -1; }, "bad value for key estimate_source_strength: -1"},
      {[](entire_param& ep) { one_source_bundles(ep), ep.sr.offset_min_given = true, ep.sr.offset_min = -10; },
       "bad value for key offset_min: -10 (an offset |x receiver - x source| is a distance, not negative)"},
      {[](entire_param& ep) { one_source_bundles(ep), ep.sr.offset_max_given = true, ep.sr.offset_max = -1; },
       "bad value for key offset_max: -1"},
      {[](entire_param& ep) {
         one_source_bundles(ep), ep.sr.offset_min_given = ep.sr.offset_max_given = true;
         ep.sr.offset_min = 600, ep.sr.offset_max = 500;
       },
       "bad value for key offset_min: 600 (must not exceed offset_max = 500)"},
      {[](entire_param& ep) { one_source_bundles(ep), ep.sr.mute_v_given = true, ep.sr.mute_v = 0; },
       "bad value for key mute_v: 0 (must be positive)"},
      {[](entire_param& ep) { one_source_bundles(ep), ep.sr.mute_len_given = true, ep.sr.mute_len = -0.1f; },
       "bad value for key mute_len: -0.1 (must be positive)"},
      {[](entire_param& ep) { one_source_bundles(ep), ep.sr.mute_taper_given = true, ep.sr.mute_taper = -0.1f; },
       "bad value for key mute_taper: -0.1 (must not be negative)"},
      {[](entire_param& ep) {
         one_source_bundles(ep), ep.sr.mute_len_given = ep.sr.mute_taper_given = true;
         ep.sr.mute_len = 0.1f, ep.sr.mute_taper = 0.06f;
       },
       "bad value for key mute_taper: 0.06 (a taper at each edge of the mute window: 2*mute_taper must not exceed "
       "mute_len = 0.1)"},
      {[](entire_param& ep) {
         one_source_bundles(ep), ep.sr.mute_len_given = ep.sr.mute_taper_given = true;
         ep.sr.mute_len = 0.1f, ep.sr.mute_taper = 0.05f;
       },
       ""},
      {[](entire_param& ep) { one_source_bundles(ep), ep.sr.mute_t0_given = true, ep.sr.mute_t0 = NAN; },
       "bad value for key mute_t0: nan (must be a finite number)"},
      // Weights per source need one source per bundle; forward modelling takes no notice.
      {[](entire_param& ep) { ep.op.TOW = 0, ep.sr.mute_v_given = ep.sr.offset_max_given = true, ep.sr.mute_v = 2000; },
       "data selection (offset_max, mute_v) needs one source per bundle: its weights depend on the source, which "
       "an encoded supergather mixes (nbundles = 4 < ns = 8); give nbundles = 8"},
      {[](entire_param& ep) { ep.sr.offset_max_given = true; },
       "data selection (offset_max) needs one source per bundle: its weights depend on the source, which an "
       "encoded supergather mixes (nbundles = 4 < ns = 8); give nbundles = 8, or select offsets by the receiver "
       "windows of frequency selection (slead, saptr)"},
      {[](entire_param& ep) { ep.op.FWI = 0, ep.io.csgout_file = "o/c", ep.sr.mute_v_given = true, ep.sr.mute_v = 1; },
       ""},
      // Gradient smoothing: lengths of 0 or more.
      {[](entire_param& ep) { ep.dm.smooth_x = 30, ep.dm.smooth_z = 0; }, ""},
      {[](entire_param& ep) { ep.dm.smooth_x = -5; },
       "bad value for key smooth_x: -5 (must be a finite length of 0 or more: the standard deviation of the Gaussian "
       "that smooths the gradient, in the length unit of dx; 0: no smoothing along that axis)"},
      {[](entire_param& ep) { ep.dm.smooth_z = -0.5f; }, "bad value for key smooth_z: -0.5"},
      {[](entire_param& ep) { ep.dm.smooth_z = std::numeric_limits<float>::infinity(); },
       "bad value for key smooth_z: inf"},
  };
  for (const Case& c : cases) {
    entire_param ep = base_param();
    c.set(ep);
    const std::string given = "nx=" + std::to_string(ep.dm.nx) + " nt=" + std::to_string(ep.dm.nt);
    try {
      init_entire_param(ep, 0);
      EXPECT_EQ(c.message, "") << "accepted: " << given;
    } catch (const Fatal& e) {
      EXPECT_NE(c.message, "") << e.message();
      EXPECT_EQ(e.message().substr(0, c.message.size()), c.message);
      EXPECT_EQ(e.message().find('\n'), std::string::npos) << "one line";
      EXPECT_TRUE(e.collective()) << "every process finds it alike: " << e.message();
    }
  }
}

// Frequency selection compares each line with the recorded line of the one source that emits
// it, so a clan of several sources is refused at set-up; time encoding and forward modelling
// take any clan count. Catches a check on the wrong count (the smallest instead of the largest
// bundle when ns is not a multiple of nbundles) or in the wrong mode.
// The stop names what the value follows from (TOW, whose default selects receiver windows) and
// what to give instead.
#define kFollowsFromTow                                                                                  \
  "; frequency selection follows from TOW = 1 (receiver windows moving with the source; 1 is TOW's " \
  "default) with fewer bundles than sources: give nclans_per_bundle="
#define kOrTimeEncoding \
  " for frequency selection, or TOW=0 for time encoding with every source recorded on all receivers)"

TEST(ParameterChecks, FrequencySelectionNeedsOneSourcePerClan) {
  struct Case {
    int ns, nbtot, ncb, TOW, FWI;
    std::string message;  // the whole stop message; empty: accepted
  };
  const Case cases[] = {
      {8, 4, 2, 1, 1, ""},
      {8, 4, 5, 1, 1, ""},
      {8, 4, 1, 1, 1,
       "bad value for key nclans_per_bundle: 1 (must be at least the number of sources per bundle in frequency "
       "selection, 2 with ns = 8 and nbundles = 4" kFollowsFromTow "2" kOrTimeEncoding},
      // 9 sources in 4 bundles: the first bundle holds 3.
      {9, 4, 2, 1, 1,
       "bad value for key nclans_per_bundle: 2 (must be at least the number of sources per bundle in frequency "
       "selection, 3 with ns = 9 and nbundles = 4" kFollowsFromTow "3" kOrTimeEncoding},
      {9, 4, 3, 1, 1, ""},
      {8, 4, 1, 0, 1, ""},  // time encoding
      {8, 4, 1, 1, 0, ""},  // forward modelling: one source per bundle
  };
  for (const Case& c : cases) {
    entire_param ep = base_param();
    ep.sr.ns = c.ns, ep.sr.nbtot = c.nbtot, ep.sr.ncb = c.ncb, ep.op.TOW = static_cast<std::int8_t>(c.TOW);
    ep.op.FWI = static_cast<std::int8_t>(c.FWI);
    if (c.FWI == 0) ep.io.csgout_file = "o/c";
    SCOPED_TRACE("ns=" + std::to_string(c.ns) + " nbundles=" + std::to_string(c.nbtot) +
                 " nclans_per_bundle=" + std::to_string(c.ncb));
    try {
      init_entire_param(ep, 0);
      EXPECT_EQ(c.message, "") << "accepted";
    } catch (const Fatal& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace vornal
