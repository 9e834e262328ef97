// Parameter records: defaults and fallbacks of the input operations, the report texts and the
// number layouts they use.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "config/mystring_mod.hpp"
#include "config/records_io.hpp"
#include "core/fatal.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Runs the four readers over one file, each filling its own record, and returns what they read.
// init_entire_param is not called, so values still marked as not given, such as -1, stay visible
// to the tests. input_dm takes no arguments, so `args` can change only the other three records.
entire_param read_all(const std::string& par, const myparser::args_t& args = {}) {
  entire_param ep;
  input_op(ep.op, par, args);
  input_dm(ep.dm, par);
  input_sc(ep.sr, par, args);
  input_io(ep.io, par, args);
  return ep;
}

// The file gives nx alone, so every other value compared here is a default of the readers. nx = 5
// among the grid values shows that the file was read at all.
TEST(InputRecords, DefaultsOfAnAlmostEmptyFile) {
  TempDir dir;
  const std::string par = dir.file("run.par");
  write_text(par, "nx=5\n");
  const entire_param ep = read_all(par);
  const op_param& op = ep.op;
  // The two lists are matched by position: CGreset 3, CGresetBlock 4, FREESURF 0, and so on to
  // LSEARCH 0. A name added to one list needs its value at the same place in the other.
  EXPECT_EQ(std::vector<int>({op.CGreset, op.CGresetBlock, op.FREESURF, op.FWI, op.MUTE, op.SINU, op.TOW, op.PRECND,
                              op.FWD_sbsmp, op.Derr_mode, op.CPML, op.LSEARCH}),
            std::vector<int>({3, 4, 0, 1, 1, 0, 1, 2, 1, 1, 0, 0}));
  const dm_param& dm = ep.dm;
  // Sizes that are absent are read as 0 without a stop here; it is the set-up that refuses nz = 0
  // or nt = 0, naming the key.
  EXPECT_EQ(std::vector<int>({dm.lx, dm.npml, dm.nz, dm.nx, dm.nt}), std::vector<int>({4, 25, 0, 5, 0}));
  // For the velocity bounds -1 means that neither the key nor its fallback was given, and the
  // set-up refuses it in an inversion.
  EXPECT_EQ(std::vector<float>({dm.dx, dm.dt, dm.vmax, dm.vmin}), std::vector<float>({0, 0, -1, -1}));
  const sr_param& sr = ep.sr;
  // The -1 of nw marks a value to be derived later: with f0 = 10, nt = 2000 and dt = 0.001 the
  // set-up makes it 50. The counts and steps ds, ns, dg and ng have no useful default and come
  // back as 0.
  EXPECT_EQ(std::vector<int>({sr.nw, sr.nbtot, sr.ncb, sr.s1, sr.ds, sr.ns, sr.zs, sr.g1, sr.dg, sr.ng, sr.zg,
                              sr.z_fix_v, sr.slead, sr.saptr}),
            std::vector<int>({-1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 2, -1, -1, -1}));
  EXPECT_EQ(sr.f0, 0.0f);
  // The optimizer and the encoders: the conjugate gradient, new encoders after every update.
  EXPECT_EQ(op.optimizer, kOptimizerUnset);
  // An optimizer left unset has a code of its own, apart from kOptimizerCg, so that the report can
  // leave it out; for the choice of method it must still count as not L-BFGS.
  EXPECT_FALSE(uses_lbfgs(op));
  EXPECT_EQ(op.lbfgs_memory, 5);
  EXPECT_EQ(sr.encode_every, 1);
  const io_param& io = ep.io;
  EXPECT_FALSE(io.XFAST);
  // "n/a" is the mark of a file name not given, which later steps test for. The extension is the
  // one name with a real default, so it is checked apart from this loop.
  for (const std::string* name :
       {&io.vel_ini_file, &io.vel_out_file, &io.vel_tru_file, &io.vel_Err_file, &io.dat_Err_file, &io.grd_ite_file,
        &io.csgin_file, &io.csgout_file, &io.trvlTim_file, &io.waterbottom_file, &io.srcwvlt_file, &io.freq_encod_file})
    EXPECT_EQ(*name, "n/a");
  EXPECT_EQ(io.csgfile_ext, ".bin");
}

// fmax, seed and the smoothing lengths: absent they leave no trace (no filter, the clock seeds,
// no smoothing); any integer is a seed, 0 and negative ones included; a seed that is no integer
// stops with the key's name.
TEST(InputRecords, FmaxSeedAndSmoothing) {
  TempDir dir;
  const std::string par = dir.file("run.par");
  // `given` is kept beside `seed` because 0 is a valid seed: the first two cases both read seed 0,
  // and only the flag tells an absent key from seed=0.
  struct seed_case {
    std::string file;
    float fmax;
    bool given;
    int seed;
  };
  for (const seed_case& c : {seed_case{"nx=5\n", 0.0f, false, 0}, seed_case{"fmax=3.5\nseed=0\n", 3.5f, true, 0},
                             seed_case{"seed=-12 ! remark\nfmax=8\n", 8.0f, true, -12}}) {
    write_text(par, c.file);
    const entire_param ep = read_all(par);
    EXPECT_EQ(ep.sr.fmax, c.fmax) << c.file;
    EXPECT_EQ(ep.sr.seed_given, c.given) << c.file;
    EXPECT_EQ(ep.sr.seed, c.seed) << c.file;
  }
  // The lengths of the gradient smoothing: 0 (none) unless given.
  for (const auto& [file, sx, sz] :
       {std::tuple{"nx=5\n", 0.0f, 0.0f}, std::tuple{"smooth_z=25\nsmooth_x=60.5\n", 60.5f, 25.0f}}) {
    // The second case writes smooth_z before smooth_x, so a reader that took the values by line
    // order instead of by key would swap 60.5 and 25.
    write_text(par, file);
    const entire_param ep = read_all(par);
    EXPECT_EQ(ep.dm.smooth_x, sx) << file;
    EXPECT_EQ(ep.dm.smooth_z, sz) << file;
  }
  write_text(par, "seed=abc\n");
  // The whole message is compared, so the key, the file and the offending text must all appear;
  // reading "abc" as 0 would seed the run silently.
  EXPECT_EQ(testing::fatal_of([&] { read_all(par); }).message(),
            "bad value for key seed in parameter file " + par + ": abc");
}

// The optimizer by its name, the L-BFGS memory and the encoders' period; a name that is no
// optimizer stops with the key's name and the names there are.
TEST(InputRecords, OptimizerAndEncoders) {
  TempDir dir;
  const std::string par = dir.file("run.par");
  struct optimizer_case {
    std::string file;
    std::int8_t code;
    int memory, every;
  };
  // A key left out of a case must show its default: the first gives neither number and expects 5
  // and 1, the third gives only the period and expects 5 and 2. The cases also cover a remark
  // after a value and a blank after the equals sign.
  for (const optimizer_case& c :
       {optimizer_case{"optimizer=cg\n", kOptimizerCg, 5, 1},
        optimizer_case{"optimizer=lbfgs\nlbfgs_memory=10 ! pairs\nencode_every=4\n", kOptimizerLbfgs, 10, 4},
        optimizer_case{"encode_every=2\noptimizer= lbfgs\n", kOptimizerLbfgs, 5, 2}}) {
    write_text(par, c.file);
    const entire_param ep = read_all(par);
    EXPECT_EQ(ep.op.optimizer, c.code) << c.file;
    EXPECT_EQ(ep.op.lbfgs_memory, c.memory) << c.file;
    EXPECT_EQ(ep.sr.encode_every, c.every) << c.file;
  }
  write_text(par, "optimizer=newton\n");
  EXPECT_EQ(testing::fatal_of([&] { read_all(par); }).message(),
            "bad value for key optimizer in parameter file " + par + ": newton (the optimizers are cg, lbfgs)");
}

// The order of precedence is argument, then the key in the file, then its fallback key, then the
// default. Each case gives a file and arguments and compares nine values as one line of text.
TEST(InputRecords, FallbackKeysAndCommandLine) {
  struct Case {
    const char* what;
    std::string file;
    myparser::args_t args;
    std::string expect;  // "vmax vmin vel_ini_file FWI FREESURF TOW PRECND nbtot freq_encod_file"
  };
  // vmx stands before vmax but vmn after vmin in the second case, so a rule by which the last line
  // wins would fail on one of the two. An explicit vel_ini_file=n/a counts as not given and lets
  // vel_file stand in.
  const Case cases[] = {
      {"vmx and vmn stand in", "vmx=3000\nvmn=1000\n", {}, "3000 1000 n/a 1 0 1 2 1 n/a"},
      {"vmax and vmin win over vmx and vmn",
       "vmx=3000\nvmax=4000\nvmin=1500\nvmn=1000\n",
       {},
       "4000 1500 n/a 1 0 1 2 1 n/a"},
      {"neither: -1 stays", "nx=1\n", {}, "-1 -1 n/a 1 0 1 2 1 n/a"},
      {"vel_file stands in", "vel_file=m/v.bin\n", {}, "-1 -1 m/v.bin 1 0 1 2 1 n/a"},
      {"vel_ini_file=n/a falls back to vel_file",
       "vel_ini_file=n/a\nvel_file=m/v.bin\n",
       {},
       "-1 -1 m/v.bin 1 0 1 2 1 n/a"},
      {"vel_ini_file wins", "vel_file=m/v.bin\nvel_ini_file=m/v0.bin\n", {}, "-1 -1 m/v0.bin 1 0 1 2 1 n/a"},
      {"file values",
       "FWI=0\nFREESURF=1\nTOW=2\nPRECND=1\nnbundles=4\nfreq_encod_file=f.txt\n",
       {},
       "-1 -1 n/a 0 1 2 1 4 f.txt"},
      {"arguments override the file",
       "FWI=0\nFREESURF=1\nTOW=2\nPRECND=1\nnbundles=4\nfreq_encod_file=f.txt\n",
       {"par=x", "FWI=1", "FREESURF=3", "TOW=0", "PRECND=0", "nbundles=16", "freq_encod_file=g.txt"},
       "-1 -1 n/a 1 3 0 0 16 g.txt"},
  };
  TempDir dir;
  const std::string par = dir.file("run.par");
  for (const Case& c : cases) {
    write_text(par, c.file);
    const entire_param ep = read_all(par, c.args);
    char buf[256];
    // The order of the values must match the remark at `expect`. %g prints whole velocities
    // without decimals, 3000 and not 3000.000, and a line longer than the buffer would be cut at
    // 255 characters.
    std::snprintf(buf, sizeof buf, "%g %g %s %d %d %d %d %d %s", ep.dm.vmax, ep.dm.vmin, ep.io.vel_ini_file.c_str(),
                  ep.op.FWI, ep.op.FREESURF, ep.op.TOW, ep.op.PRECND, ep.sr.nbtot, ep.io.freq_encod_file.c_str());
    EXPECT_EQ(buf, c.expect) << c.what;
  }
}

// Both layouts are right-aligned in a fixed width with three decimals. The engineering form keeps
// the exponent a multiple of three, with one to three digits before the point; the scientific form
// keeps one digit there.
TEST(NumberLayout, EngineeringAndScientificNotation) {
  namespace ms = mystring_mod;
  struct Case {
    double v;
    const char* en;  // EN13.3
    const char* es;  // ES12.3
  };
  // Rounding comes before the exponent is settled: 999.9996 rounds to 1000.000 and so becomes
  // 1.000E+03, while 999.9994 stays 999.999E+00. In the scientific form both round up to
  // 1.000E+03.
  const Case cases[] = {
      {123.4, "  123.400E+00", "   1.234E+02"},
      {0.0015, "    1.500E-03", "   1.500E-03"},
      {0.0, "    0.000E+00", "   0.000E+00"},
      {-123.4, " -123.400E+00", "  -1.234E+02"},
      {-0.0015, "   -1.500E-03", "  -1.500E-03"},
      {999.9996, "    1.000E+03", "   1.000E+03"},
      {999.9994, "  999.999E+00", "   1.000E+03"},
      {1234.56, "    1.235E+03", "   1.235E+03"},
      {0.000123, "  123.000E-06", "   1.230E-04"},
      {10.0, "   10.000E+00", "   1.000E+01"},
      {0.9999996, "    1.000E+00", "   1.000E+00"},
      {0.99999, "  999.990E-03", "   1.000E+00"},
      {0.0999996, "  100.000E-03", "   1.000E-01"},
      {3.4e38, "  340.000E+36", "   3.400E+38"},
      // An exact decimal tie rounds to even, as in the scientific form.
      {430492.5, "  430.492E+03", "   4.305E+05"},
      // Rounding carries into the next power of ten within the same engineering exponent.
      {9.9997e-24, "   10.000E-24", "   1.000E-23"},
      // Three-digit exponents drop the letter E.
      {1e100, "   10.000E+99", "   1.000+100"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ms::fmt_en(c.v, 13, 3), c.en) << c.v;
    EXPECT_EQ(ms::fmt_es(c.v, 12, 3), c.es) << c.v;
  }
  EXPECT_EQ(ms::fmt_int(-24, 5), "  -24");
  EXPECT_EQ(ms::fmt_logical(true, 4), "   T");
  EXPECT_EQ(ms::decimal_text(-3), "-3");
  EXPECT_EQ(ms::decimal_text(17), "17");
}

// 101 values are the smallest count that needs a second line, so a break placed one value early or
// late shows up.
TEST(Reports, IntegerLinesWrapAfterHundredValues) {
  TempDir dir;
  const std::string log = dir.file("r.log");
  std::vector<int> v(101);
  for (int i = 0; i < 101; ++i) v[i] = i;
  write_int_line(log, v.data(), 101, 4);
  // A count of 0 still ends a line, which gives the empty line at the end of the expected text.
  // The second call also shows that the log is appended to, not overwritten.
  write_int_line(log, v.data(), 0, 4);
  std::string first;
  for (int i = 0; i < 100; ++i) first += mystring_mod::fmt_int(i, 4);
  EXPECT_EQ(read_text(log), first + "\n 100\n\n");
}

TEST(Reports, RecordsAsText) {
  entire_param ep;
  // The values fill the members in the order of their declaration: CGreset 3, CGresetBlock 4,
  // FREESURF 0, FWI 1, MUTE 1, SINU 0, TOW 1, PRECND 2, FWD_sbsmp 1, Derr_mode 1. A member
  // inserted among them would shift the rest; those after them keep their defaults.
  ep.op = {3, 4, 0, 1, 1, 0, 1, 2, 1, 1};
  dm_param& dm = ep.dm;
  dm.lx = 4, dm.npml = 25, dm.nz = 200, dm.nx = 400, dm.nt = 2000;
  // The breakpoints are set by hand because the set-up is not run, but they follow its rule: z1 =
  // 1 - npml = -24 and z6 = nz + npml = 225, and likewise x6 = 400 + 25 = 425.
  dm.z1 = -24, dm.z2 = 0, dm.z3 = 1, dm.z4 = 200, dm.z5 = 201, dm.z6 = 225;
  dm.x1 = -24, dm.x2 = 0, dm.x3 = 1, dm.x4 = 400, dm.x5 = 401, dm.x6 = 425;
  dm.dx = 10, dm.dt = 0.001f, dm.vmax = 4500, dm.vmin = 1500;
  sr_param& sr = ep.sr;
  sr.nw = 2, sr.nbtot = 2, sr.ncb = 1, sr.w1 = sr.dw = 3.1415927f, sr.f0 = 10;
  sr.s1 = 1, sr.ds = 2, sr.ns = 4, sr.zs = 1, sr.g1 = 1, sr.dg = 1, sr.ng = 8, sr.zg = 2;
  sr.slead = -3, sr.saptr = 7, sr.z_fix_v = -1, sr.mskWinLen1 = 0, sr.MaxSrcDelay = 0;
  // Bounds 1 to 0 make an array that is allocated but empty, and the report then shows its size as
  // 0. That differs from a released array, whose section is missing altogether, as checked further
  // down.
  sr.waterBtm.allocate(1, 0);
  sr.s.allocate(1, 3);
  sr.s(1) = 1.5f, sr.s(2) = -0.25f, sr.s(3) = 0.0f;
  // Left unfilled on purpose of the check: only the size of trctmp is reported, never its values.
  sr.trctmp.allocate(1, 3);
  sr.sw.allocate(1, 2);
  sr.sw(1) = 2.0f, sr.sw(2) = 0.5f;
  sr.phw.allocate(1, 2);
  sr.phw(1) = 0.0f, sr.phw(2) = -1.5f;
  io_param& io = ep.io;
  io.V_TRU_AVAIL = false, io.XFAST = true;
  io.vel_ini_file = "model/v0.bin", io.vel_out_file = "model/vB2_", io.vel_tru_file = "n/a";
  io.vel_Err_file = "n/a", io.dat_Err_file = "err/dB2.dat", io.grd_ite_file = "n/a";
  io.csgin_file = "data10/csg", io.csgout_file = "n/a", io.csgfile_ext = ".bin", io.trvlTim_file = "n/a";
  io.waterbottom_file = "n/a", io.srcwvlt_file = "n/a", io.freq_encod_file = "n/a";

  TempDir dir;
  const std::string log = dir.file("vornal.log");
  // Each call appends to the same log, so the order of these four calls is the order of the
  // sections in the expected text.
  dump_op(ep.op, log);
  dump_dm(ep.dm, log);
  dump_sr(ep.sr, log);
  dump_io(ep.io, log);
  // Integers take four columns in the op record and five in the grid and source records; real
  // numbers take the 13-column engineering form, so -0.25 appears as -250.000E-03 and 3.1415927 as
  // 3.142E+00.
  const std::string expected =
      " /CGreset, CGresetBlock, FREESURF, FWI:\n"
      "   3   4   0   1\n"
      " /MUTE,   SINU,   TOW,    PRECND:\n"
      "   1   0   1   2\n"
      " /FWD_sbsmp,  Derr_mode:\n"
      "   1   1\n"
      " /CPML:   0\n"
      " /LSEARCH:   0\n"
      " /lx,   npml,   nz,    nx,    nt:\n"
      "    4   25  200  400 2000\n"
      " /z1,   z2,    z3,   z4,   z5,   z6:\n"
      "  -24    0    1  200  201  225\n"
      " /x1,   x2,    x3,   x4,   x5,   x6:\n"
      "  -24    0    1  400  401  425\n"
      " /dx,    dt,    vmax,   vmin:\n"
      "   10.000E+00    1.000E-03    4.500E+03    1.500E+03\n"
      " /nw,  nbtot, ncb:\n"
      "    2    2    1\n"
      " /w1,  dw,   f0:\n"
      "    3.142E+00    3.142E+00   10.000E+00\n"
      " /s1,  ds,   ns,  zs:\n"
      "    1    2    4    1\n"
      " /g1,  dg,   ng,  zg:\n"
      "    1    1    8    2\n"
      " /slead, saptr, z_fix_v:\n"
      "   -3    7   -1\n"
      " /mskWinLen1, MaxSrcDelay:\n"
      "    0    0\n"
      " /size(waterBtm):\n"
      "    0\n"
      " /s\n"
      "    1.500E+00 -250.000E-03    0.000E+00\n"
      " /sw\n"
      "    2.000E+00  500.000E-03\n"
      " /phw\n"
      "    0.000E+00   -1.500E+00\n"
      " /size(trctmp)\n"
      "           3\n"
      " /V_TRU_AVAIL,  XFAST:\n"
      "   F   T\n"
      " vel_ini_file=model/v0.bin\n"
      " vel_out_file=model/vB2_\n"
      " vel_tru_file=n/a\n"
      " vel_Err_file=n/a\n"
      " dat_Err_file=err/dB2.dat\n"
      " grd_ite_file=n/a\n"
      " csgin_file  =data10/csg\n"
      " csgout_file =n/a\n"
      " csgfile_ext =.bin\n"
      " trvlTim_file=n/a\n"
      " waterbottom_file=n/a\n"
      " srcwvlt_file    =n/a\n"
      " freq_encod_file =n/a\n";
  EXPECT_EQ(read_text(log), expected);

  // Without a water-bottom profile and outside frequency selection the report ends after the
  // wavelet; "n/a" sends it to standard output.
  sr.waterBtm.release();
  // sw and phw must go as well as the profile, or their sections would follow the wavelet and the
  // comparison of the ending would fail.
  sr.sw.release();
  sr.phw.release();
  for (const char* dest : {"n/a", "N/A", ""}) {
    const std::string out = testing::capture_stdout([&] { dump_sr(sr, dest); });
    const std::string tail = " /s\n    1.500E+00 -250.000E-03    0.000E+00\n";
    // Stops the test when the output is too short: the unsigned difference on the next line would
    // wrap round and substr would throw instead of giving a readable failure.
    ASSERT_GE(out.size(), tail.size()) << dest;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << dest;
    EXPECT_EQ(out.find("waterBtm"), std::string::npos) << dest;
  }

  // The optimizer only when the key names one, its memory when it is L-BFGS, the encoders'
  // period when it is above 1: a run without the keys reports as before.
  ep.op.lbfgs_memory = 7;
  ep.op.optimizer = kOptimizerCg;
  {
    const std::string cg = testing::capture_stdout([&] { dump_op(ep.op, "n/a"); });
    // Comparing from this heading to the end of the output shows that nothing follows the name:
    // the memory of 7 is set already but must not be reported for the conjugate gradient.
    EXPECT_EQ(cg.substr(cg.find(" /LSEARCH:")), " /LSEARCH:   0\n /optimizer:\n cg\n");
    ep.op.optimizer = kOptimizerLbfgs;
    const std::string lb = testing::capture_stdout([&] { dump_op(ep.op, "n/a"); });
    EXPECT_EQ(lb.substr(lb.find(" /LSEARCH:")), " /LSEARCH:   0\n /optimizer:\n lbfgs\n /lbfgs_memory:\n    7\n");
    ep.sr.encode_every = 4;
    const std::string sr4 = testing::capture_stdout([&] { dump_sr(ep.sr, "n/a"); });
    EXPECT_NE(sr4.find(" /encode_every:\n    4\n"), std::string::npos) << sr4;
  }

  // The smoothing lengths are reported after the grid only when given.
  ep.dm.smooth_z = 25.0f;
  // Only smooth_z is given, yet both lengths are printed, smooth_x as 0: one length above 0 is
  // enough to bring in the whole line.
  const std::string out = testing::capture_stdout([&] { dump_dm(ep.dm, "n/a"); });
  const std::string tail = " /smooth_x, smooth_z:\n    0.000E+00   25.000E+00\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST(Reports, WavelineWrapsAfterHundredValues) {
  sr_param sr;
  sr.s.allocate(1, 150);
  sr.s.fill(1.0f);
  TempDir dir;
  const std::string log = dir.file("s.log");
  // The record's other arrays were never allocated, so the report ends with the wavelet and the
  // text from its heading onward can be compared to the very end.
  dump_sr(sr, log);
  const std::string text = read_text(log);
  const std::size_t at = text.find(" /s\n");
  ASSERT_NE(at, std::string::npos);
  std::string one = mystring_mod::fmt_en(1.0, 13, 3), l100, l50;
  for (int i = 0; i < 100; ++i) l100 += one;
  for (int i = 0; i < 50; ++i) l50 += one;
  EXPECT_EQ(text.substr(at), " /s\n" + l100 + "\n" + l50 + "\n");
}

TEST(Reports, UnwritableLogStopsNamingIt) {
  TempDir dir;
  // The directories in this path were never created, so the file cannot be opened for writing.
  const std::string log = dir.file("no/such/dir/vornal.log");
  try {
    write_tex_char(log, "/x");
    FAIL() << "no stop";
  } catch (const Fatal& e) {
    // Only the path is looked for, which leaves the rest of the message free to change.
    EXPECT_NE(e.message().find(log), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace vornal
