// The start-up warnings, each on the smallest inputs that provoke it and on one that does not.
#include "driver/warnings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "config/setup.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::TempDir;
using testing::write_floats;

// An absent warning counts as not containing the part, so a missing line fails an EXPECT_TRUE
// instead of being dereferenced. An EXPECT_FALSE on this also passes when there is no line at all.
bool has(const std::optional<std::string>& line, const std::string& part) {
  return line && line->find(part) != std::string::npos;
}

TEST(Warnings, FreshRunAppendingToFilledHistories) {
  TempDir dir;
  entire_param ep;
  ep.op.FWI = 1;
  ep.io.dat_Err_file = dir.file("derr.dat");
  ep.io.vel_Err_file = dir.file("verr.dat");
  ep.io.V_TRU_AVAIL = true;
  EXPECT_FALSE(warnings::history_files(ep, 0)) << "no files yet";
  // Both files stay filled for the checks below, so each later result changes only through the
  // names, the flag or the second argument.
  write_floats(ep.io.dat_Err_file, {1, 2, 3});
  write_floats(ep.io.vel_Err_file, {});
  const auto w = warnings::history_files(ep, 0);
  EXPECT_TRUE(has(w, ep.io.dat_Err_file + " (3 values)")) << w.value_or("none");
  EXPECT_FALSE(has(w, ep.io.vel_Err_file)) << "an empty history holds no value";
  EXPECT_FALSE(warnings::history_files(ep, 2)) << "a continued run appends as it should";
  // With the first history switched off, the line has to come from the second one alone; a single
  // value also checks the singular wording.
  ep.io.dat_Err_file = "n/a";
  write_floats(ep.io.vel_Err_file, {4});
  EXPECT_TRUE(has(warnings::history_files(ep, 0), ep.io.vel_Err_file + " (1 value)"));
  ep.io.V_TRU_AVAIL = false;  // the model-error history is then not appended to
  EXPECT_FALSE(warnings::history_files(ep, 0));
}

TEST(Warnings, StartingModelOutsideTheVelocityBounds) {
  entire_param ep;
  ep.op.FWI = 1;
  ep.dm.vmin = 1500.0f;
  ep.dm.vmax = 3000.0f;
  ep.io.vel_ini_file = "model/v0.bin";
  Array2 vel(1, 4, 1, 3);
  vel.fill(2000.0f);
  // The bounds sit in the first and last cells of the 4 by 3 model, so a scan that stops short of
  // either corner would miss them once they were out of range.
  vel(1, 1) = 1500.0f;
  vel(4, 3) = 3000.0f;
  EXPECT_FALSE(warnings::model_range(vel, ep)) << "the bounds themselves are inside";
  // One cell below vmin and one above vmax: the line reports the extremes of the whole model, 1200
  // and 4000, in one range.
  vel(2, 2) = 1200.0f;
  vel(3, 1) = 4000.0f;
  const auto w = warnings::model_range(vel, ep);
  EXPECT_TRUE(has(w, "model/v0.bin holds velocities from 1200 to 4000, outside [vmin, vmax] = [1500, 3000]"))
      << w.value_or("none");
  ep.op.FWI = 0;  // forward modelling never clamps
  EXPECT_FALSE(warnings::model_range(vel, ep));
}

// L-BFGS whose memory the changes of the misfit clear after every iteration, or at iterations
// that differ between the draws, the wavelet estimates and the source strength estimates;
// nothing for the conjugate gradient, one source per bundle (no encoders) or draws and
// estimates that fall together.
TEST(Warnings, LbfgsMemoryClearedTooOften) {
  struct clears_case {
    std::int8_t optimizer;
    int nbundles, every, wavelet;
    const char* part;  // empty: no warning
    int strength = 0;
  };
  const clears_case cases[] = {
      {kOptimizerLbfgs, 2, 1, 0, "new encoders after every update (encode_every = 1)"},
      {kOptimizerCg, 2, 1, 0, ""},
      {kOptimizerUnset, 2, 1, 1, ""},
      {kOptimizerLbfgs, 6, 1, 0, ""},
      {kOptimizerLbfgs, 6, 1, 1, "a wavelet estimate after every iteration (estimate_wavelet = 1)"},
      {kOptimizerLbfgs, 2, 2, 4, ""},
      {kOptimizerLbfgs, 2, 4, 2, "the wavelet estimates (every 2 iterations) and the draws of encoders (every 4)"},
      {kOptimizerLbfgs, 6, 4, 2, ""},
      {kOptimizerLbfgs, 6, 1, 0, "a source strength estimate after every iteration", 1},
      {kOptimizerLbfgs, 2, 2, 4, "the source strength estimates (every 3 iterations) and the draws of encoders", 3},
      {kOptimizerLbfgs, 2, 2, 4, "", 4},
      {kOptimizerLbfgs, 6, 1, 2, "the wavelet estimates (every 2 iterations) and the source strength estimates (every 3)", 3},
      {kOptimizerLbfgs, 6, 1, 4, "", 2},
  };
  for (const clears_case& c : cases) {
    entire_param ep;
    ep.op.FWI = 1;
    ep.op.optimizer = c.optimizer;
    ep.sr.ns = 6, ep.sr.nbtot = c.nbundles, ep.sr.encode_every = c.every, ep.sr.estimate_wavelet = c.wavelet;
    ep.sr.estimate_source_strength = c.strength;
    const auto w = warnings::lbfgs_clears(ep);
    const std::string what = std::to_string(c.optimizer) + " " + std::to_string(c.nbundles) + " " +
                             std::to_string(c.every) + " " + std::to_string(c.wavelet) + " " + std::to_string(c.strength);
    if (*c.part == '\0') {
      EXPECT_FALSE(w) << what << ": " << *w;
    } else {
      EXPECT_TRUE(has(w, c.part)) << what << ": " << w.value_or("none");
    }
  }
}

// Points per wavelength vslow/fmax/dx against 5 (fourth order) and 3.5 (eighth order).
TEST(Warnings, DispersionAgainstTheStencilOrder) {
  struct Case {
    int lx;
    float dx;
    const char* want;  // part of the line, or nullptr for none
  };
  // The shortest wavelength is 1500/30 = 50. At dx = 12 that gives 4.167 points, too few for lx =
  // 2 but enough for lx = 4; at dx = 20 it gives 2.5, too few for lx = 4 as well, whose largest dx
  // is 50/3.5 = 14.29.
  const Case cases[] = {
      {2, 10.0f, nullptr},                                      // 1500/30/10 = 5 exactly
      {2, 12.0f, "4.167 grid points per shortest wavelength"},  // the largest dx: 10
      {4, 12.0f, nullptr},
      {4, 20.0f, "dx <= 14.29 would satisfy it"},
  };
  for (const Case& c : cases) {
    dm_param dm;
    dm.lx = c.lx;
    dm.dx = c.dx;
    const auto w = warnings::dispersion(1500.0f, 30.0f, dm);
    // A row without a wanted part ends here, because building the std::string argument of has from
    // a null pointer is undefined.
    if (!c.want) {
      EXPECT_FALSE(w) << c.lx << " " << c.dx << ": " << *w;
      continue;
    }
    EXPECT_TRUE(has(w, c.want)) << w.value_or("none");
    EXPECT_TRUE(has(w, c.lx == 2 ? "fourth-order" : "eighth-order")) << *w;
  }
  EXPECT_TRUE(has(warnings::dispersion(1500.0f, 30.0f, dm_param{.lx = 2, .dx = 12.0f}), "dx <= 10 would"));
}

// The Ricker wavelet's top is 2.5 f0; a wavelet file's is where its spectrum last reaches 1 %
// of the peak: a line at 2 % of the peak counts, one at 0.5 % does not.
TEST(Warnings, TopFrequencyOfTheWavelet) {
  entire_param ep;
  ep.dm.nt = 200;
  ep.dm.dt = 0.002f;  // bin k is k/(200*0.002) = 2.5k Hz
  ep.sr.f0 = 12.0f;
  ep.io.srcwvlt_file = "n/a";
  // With no wavelet file named, the answer comes from f0 alone: 2.5 * 12 = 30 Hz.
  EXPECT_FLOAT_EQ(warnings::wavelet_top_frequency(ep), 30.0f);
  myfftw0::init_fftw(ep.dm.nt);
  // No such file is created: the name only selects the spectrum branch, and the samples are those
  // put into ep.sr.s below.
  ep.io.srcwvlt_file = "wavelet.bin";
  ep.sr.s.allocate(1, ep.dm.nt);
  // The strong line is in bin 10 (25 Hz) and the weak one in bin 40 (100 Hz). At 0.02 the weak
  // line passes the 1 % threshold and sets the top; at 0.005 the strong line does.
  for (const auto& [weak, top] : {std::pair{0.02, 100.0f}, std::pair{0.005, 25.0f}}) {
    for (int i = 1; i <= ep.dm.nt; ++i) {
      // t covers exactly one period over nt samples, so both cosines fall on whole bins and leak
      // nothing into others that could move the top.
      const double t = 2.0 * M_PI * (i - 1) / ep.dm.nt;
      ep.sr.s(i) = static_cast<float>(std::cos(10 * t) + weak * std::cos(40 * t));
    }
    EXPECT_FLOAT_EQ(warnings::wavelet_top_frequency(ep), top) << weak;
  }
}

TEST(Warnings, FilesLongerThanNeeded) {
  TempDir dir;
  write_floats(dir.file("a.bin"), std::vector<float>(25));
  write_floats(dir.file("b.bin"), std::vector<float>(30));
  write_floats(dir.file("c.bin"), std::vector<float>(50));
  // At 4 bytes a float the files hold 100, 120 and 200 bytes. The exact fit and the missing file
  // are passed over, b.bin is the first too long and is named, and c.bin is only counted.
  std::vector<warnings::needed_file> files = {
      {dir.file("a.bin"), 100}, {dir.file("missing.bin"), 100}, {dir.file("b.bin"), 100}, {dir.file("c.bin"), 100}};
  const auto w = warnings::longer_files(files, "recorded gather", "Scrambled.");
  EXPECT_TRUE(has(w, "recorded gather " + dir.file("b.bin") +
                         " is longer than the run needs: 100 bytes expected, "
                         "120 found (and 1 more such files); only the leading "
                         "part is read. Scrambled."))
      << w.value_or("none");
  // Leaves the exact fit and the missing file, neither of which warrants a warning.
  files.resize(2);
  EXPECT_FALSE(warnings::longer_files(files, "recorded gather", ""));
  EXPECT_FALSE(warnings::longer_files({{dir.file("a.bin"), 0}}, "recorded gather", "")) << "nothing read from it";
}

// The bytes of each recorded gather: all receivers, a receiver window, or recorded spectra.
TEST(Warnings, RecordedGatherSizes) {
  entire_param ep;
  ep.op.FWI = 1;
  ep.dm.nt = 100;
  ep.sr.ns = 3;
  ep.sr.s1 = 1;
  ep.sr.ds = 5;
  ep.sr.ng = 20;
  ep.sr.g1 = 1;
  ep.sr.dg = 1;
  ep.sr.slead = 0;
  ep.sr.saptr = 8;  // sources at columns 1, 6, 11: windows 1..8, 6..13, 11..18
  ep.sr.nw = 7;
  ep.io.csgin_file = "obs12/csg";
  ep.io.csgfile_ext = ".bin";
  // Captures ep by reference, so each call sees the switches as last set.
  const auto sizes = [&] {
    std::vector<std::uintmax_t> b;
    for (const auto& f : warnings::recorded_gathers(ep)) b.push_back(f.bytes);
    return b;
  };
  ep.op.TOW = 0;
  // 20 receivers * 100 samples * 4 bytes.
  EXPECT_EQ(sizes(), (std::vector<std::uintmax_t>{8000, 8000, 8000}));
  // The number in the name is the source's position counted from 1, not its column, which is 11
  // here.
  EXPECT_EQ(warnings::recorded_gathers(ep)[2].name, "obs12/csg3.bin");
  ep.op.TOW = 1;
  // The window of 8 receivers replaces all 20: 8 * 100 * 4 bytes.
  EXPECT_EQ(sizes(), (std::vector<std::uintmax_t>{3200, 3200, 3200}));
  // TOW stays on, so the window still applies: 8 receivers * 7 frequencies * 8 bytes for a complex
  // pair of floats = 448.
  ep.op.SINU = 1;
  EXPECT_EQ(sizes(), (std::vector<std::uintmax_t>{448, 448, 448}));
  ep.io.csgin_file = "n/a";
  EXPECT_TRUE(warnings::recorded_gathers(ep).empty());
}

TEST(Warnings, ThreadsSharingCores) {
  // The first list holds the cores of each rank, the second its threads. Rank 0 fits with 4 on 4;
  // ranks 1 and 2 do not, and rank 1 supplies the example and the PE count.
  const auto w = warnings::shared_cores({4, 1, 1}, {4, 3, 2});
  EXPECT_TRUE(has(w, "2 of 3 processes")) << w.value_or("none");
  EXPECT_TRUE(has(w, "rank 1: 3 threads on 1 core)")) << *w;
  EXPECT_TRUE(has(w, "--bind-to none, or with --map-by slot:PE=3")) << *w;
  // As many threads as cores is still no sharing.
  EXPECT_FALSE(warnings::shared_cores({8, 8}, {2, 8}));
  EXPECT_FALSE(warnings::shared_cores({0}, {4})) << "an affinity that cannot be read";
  // This asks the machine running the test, so only a lower bound can be checked.
  EXPECT_GE(warnings::affinity_cores(), 1);
}

}  // namespace
}  // namespace vornal
