// Configuration on 3 processes: the lookups run on rank 0 and every rank ends with the same
// broadcast records and derived set-up; the rank-0-only names stay on rank 0; each report is
// written once, by its own rank.
#include <gtest/gtest.h>
#include <mpi.h>

#include <memory>
#include <string>
#include <vector>

#include "config/myparser.hpp"
#include "config/records_io.hpp"
#include "config/setup.hpp"
#include "core/mympi0.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_floats;
using testing::write_text;

// Every broadcast or derived number of the records, in one list to compare across ranks.
std::vector<double> fingerprint(const entire_param& ep, float bytes) {
  // Double holds each int and float exactly, so two lists can be compared without a tolerance. A
  // field added to the records is compared across ranks only if it is pushed here too.
  const op_param& o = ep.op;
  const dm_param& d = ep.dm;
  const sr_param& s = ep.sr;
  std::vector<double> v = {double(o.CGreset),   double(o.CGresetBlock), double(o.FREESURF), double(o.FWI),
                           double(o.MUTE),      double(o.SINU),         double(o.TOW),      double(o.PRECND),
                           double(o.FWD_sbsmp), double(o.Derr_mode),    double(o.CPML),     double(o.LSEARCH),
                           double(o.optimizer), double(o.lbfgs_memory)};
  for (int x : {d.lx, d.npml, d.nz, d.nx, d.nt, d.z1, d.z2, d.z3, d.z4, d.z5, d.z6, d.x1, d.x2, d.x3, d.x4, d.x5, d.x6})
    v.push_back(x);
  for (float x : {d.dx, d.dt, d.vmax, d.vmin, s.w1, s.dw, s.f0, bytes}) v.push_back(x);
  for (int x : {s.nw, s.nbtot, s.ncb, s.s1, s.ds, s.ns, s.zs, s.g1, s.dg, s.ng, s.zg, s.slead, s.saptr, s.z_fix_v,
                s.mskWinLen1, s.MaxSrcDelay, s.estimate_wavelet, s.estimate_source_strength, s.encode_every})
    v.push_back(x);
  for (const OffVec<float>* a : {&s.waterBtm, &s.s, &s.sw, &s.phw, &s.strength}) {
    // The length goes in ahead of the elements, so a rank whose array is shorter or empty differs
    // at this entry, not just somewhere in the shifted values behind it.
    v.push_back(a->size());
    for (float x : *a) v.push_back(x);
  }
  return v;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count as well: "aa" is
  // found twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ConfigBroadcast, EveryRankHoldsTheSameRecords) {
  ASSERT_EQ(mympi0::nsize, 3);
  const int rank = mympi0::rank;

  // A scratch directory made by rank 0; its name reaches the others by broadcast.
  std::unique_ptr<TempDir> tmp;
  std::string dir;
  if (rank == 0) {
    // The pointer stays null on the other ranks, so only rank 0 owns the directory, which lives
    // until the test function returns.
    tmp = std::make_unique<TempDir>();
    dir = tmp->path().string();
  }
  mympi0::bcast_name(dir);
  // Every rank builds the same paths from the broadcast name, because the expected values of wb
  // and sh are checked on all ranks, not just on the one that writes the files.
  const std::string par = dir + "/run.par", wb = dir + "/wb.txt", wv = dir + "/w.bin", log = dir + "/vornal.log",
                    sh = dir + "/h.bin";
  const std::vector<float> strengths = {0.5f, 1.25f, 2.0f, 0.75f, 1.0f, 1.5f};
  std::vector<float> wavelet(40);
  // Steps of a quarter between -1 and 1.5, all exact in single precision: i = 0 gives -1, i = 3
  // gives 21 mod 11 = 10 and so 1.5. The 40 samples are deliberately compared with a record of nt
  // = 64.
  for (int i = 0; i < 40; ++i) wavelet[i] = 0.25f * float((i * 7) % 11) - 1.0f;
  if (rank == 0) {
    write_text(par,
               "maxIter=7\nextIter=2\nCGreset=5\nLSEARCH=1\nFREESURF=2\nTOW=1\nPRECND=1\nMUTE=3\n"
               "optimizer=lbfgs\nlbfgs_memory=9\nencode_every=3\n"
               "FDhalfw=2\nnpml=5\nnz=8\nnx=12\nnt=64\ndx=10\ndt=0.004\nvmx=3000\nvmin=1500\n"
               "nbundles=4\nnclans_per_bundle=3\nf0=10\nds=2\nns=6\nng=12\ndg=1\nz_fix_v=2\nslead=-3\nsaptr=7\n"
               "estimate_wavelet=2\nestimate_source_strength=3\nsource_strength_file=" + sh + "\nXFAST=T\nvel_ini_file=model/v0.bin\nvel_out_file=model/v\nvel_tru_file=model/t.bin\n"
               "vel_Err_file=err/v\ndat_Err_file=err/d\ngrd_ite_file=grad/g\ncsgin_file=obs/csg\n"
               "csgfile_ext=.su\ntrvlTim_file=tt.bin\nwaterbottom_file=" +
                   wb + "\nsrcwvlt_file=" + wv + "\n");
    std::string t;
    for (int i = 1; i <= 12; ++i) t += std::to_string(3 + i % 4) + "\n";
    write_text(wb, t);
    write_floats(wv, wavelet);
    write_floats(sh, strengths);
  }
  // No rank goes on to the lookups before rank 0 has written all the input files.
  mympi0::barrier();

  // The command line counts on rank 0 alone, where the lookups run.
  myparser::args_t args;
  // nbundles=2 contradicts the 4 in the parameter file, so nbtot = 2 below shows that the command
  // line wins. The other ranks keep an empty list and can learn freq_encod_file only by broadcast.
  if (rank == 0) args = {"par=" + par, "nbundles=2", "freq_encod_file=fsel.txt"};
  // Neither start value occurs in the parameter file, so a rank that received nothing fails the
  // checks.
  std::int32_t maxIter = -1, extIter = -1;
  myparser::read_parfile(par, maxIter, extIter);
  entire_param ep;
  input_op(ep.op, par, args);
  input_dm(ep.dm, par);
  input_sc(ep.sr, par, args);
  input_io(ep.io, par, args);
  const float bytes = init_entire_param(ep, extIter);

  EXPECT_EQ(maxIter, 7);
  EXPECT_EQ(extIter, 2);
  EXPECT_EQ(ep.op.CGreset, 5);
  EXPECT_EQ(ep.op.LSEARCH, 1);
  EXPECT_EQ(ep.op.optimizer, kOptimizerLbfgs);
  EXPECT_EQ(ep.op.lbfgs_memory, 9);
  EXPECT_EQ(ep.sr.encode_every, 3);
  EXPECT_EQ(ep.op.PRECND, 1);
  EXPECT_EQ(ep.op.SINU, 1);
  // The file says nz=8 and, below, z_fix_v=2; the expected 10 and 3 are the values after the
  // set-up, not those read.
  EXPECT_EQ(ep.dm.nz, 10);
  EXPECT_EQ(ep.dm.vmax, 3000.0f);
  EXPECT_EQ(ep.sr.nbtot, 2);
  EXPECT_EQ(ep.sr.nw, 6);
  EXPECT_EQ(ep.sr.z_fix_v, 3);
  EXPECT_EQ(ep.sr.estimate_wavelet, 2);
  EXPECT_EQ(ep.sr.estimate_source_strength, 3);
  EXPECT_EQ(ep.io.source_strength_file, sh);
  // The size is asserted first because the loop indexes up to 6; strength counts from 1, the
  // vector written to the file from 0.
  ASSERT_EQ(ep.sr.strength.size(), 6);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(ep.sr.strength(i), strengths[i - 1]) << i;
  ASSERT_EQ(ep.sr.waterBtm.size(), 12);
  EXPECT_EQ(ep.sr.waterBtm(5), 4.0f);
  ASSERT_EQ(ep.sr.s.size(), 64);
  // Samples 41 to 64 lie beyond the 40 in the file and must be zero.
  for (int i = 1; i <= 64; ++i) EXPECT_EQ(ep.sr.s(i), i <= 40 ? wavelet[i - 1] : 0.0f) << i;
  ASSERT_EQ(ep.sr.sw.size(), 6);

  // Everything numeric equals rank 0's.
  std::vector<double> mine = fingerprint(ep, bytes), root = mine;
  // Rank 0's length travels first and every list is resized to it, since all ranks must pass the
  // same count to the second broadcast even when their own lists differ in length.
  int n = static_cast<int>(root.size());
  MPI_Bcast(&n, 1, MPI_INT, 0, MPI_COMM_WORLD);
  root.resize(n);
  MPI_Bcast(root.data(), n, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  // Compares length and values exactly; on rank 0 it holds trivially, so the other two ranks do
  // the real checking.
  EXPECT_EQ(mine, root);

  // Broadcast names on every rank; the others on rank 0 only.
  const io_param& io = ep.io;
  EXPECT_EQ(io.csgin_file, "obs10/csg");
  // The parameter file names no csgout_file, and every rank must hold the same placeholder for it.
  EXPECT_EQ(io.csgout_file, "n/a");
  EXPECT_EQ(io.csgfile_ext, ".su");
  EXPECT_EQ(io.trvlTim_file, "tt.bin");
  EXPECT_EQ(io.waterbottom_file, wb);
  EXPECT_EQ(io.freq_encod_file, "fsel.txt");
  const std::vector<std::string> only_root = {io.vel_ini_file, io.vel_out_file, io.vel_tru_file, io.vel_Err_file,
                                              io.dat_Err_file, io.grd_ite_file, io.srcwvlt_file};
  if (rank == 0) {
    // The initial model is not the model/v0.bin of the file but the output prefix model/vB2_
    // followed by 2.dat, with extIter=2. The entries follow the order of only_root, and the 7 in
    // the other branch is its length.
    EXPECT_EQ(only_root, std::vector<std::string>({"model/vB2_2.dat", "model/vB2_", "model/t.bin", "err/vB2.dat",
                                                   "err/dB2.dat", "grad/gB2_", wv}));
    EXPECT_TRUE(io.XFAST);
    EXPECT_TRUE(io.V_TRU_AVAIL);
  } else {
    EXPECT_EQ(only_root, std::vector<std::string>(7, ""));
    EXPECT_FALSE(io.XFAST);
    EXPECT_FALSE(io.V_TRU_AVAIL);
  }

  // Reports: each rank passes records marked with its rank, so the log shows who wrote.
  op_param op = ep.op;
  // The marks are 10, 11 and 12, set in copies so that the fields of ep keep their values.
  op.CGreset = static_cast<std::int8_t>(10 + rank);
  dm_param dm = ep.dm;
  dm.lx = 10 + rank;
  sr_param sr = ep.sr;
  sr.nw = 10 + rank;
  dump_op(op, log);
  dump_dm(dm, log);
  dump_sr(sr, log);
  dump_io(ep.io, log);
  if (rank == 0) {
    const std::string text = read_text(log);
    // A report written by every rank would be counted three times.
    for (const char* label : {" /CGreset, CGresetBlock, FREESURF, FWI:\n", " /lx,   npml,   nz,    nx,    nt:\n",
                              " /nw,  nbtot, ncb:\n", " /V_TRU_AVAIL,  XFAST:\n"})
      EXPECT_EQ(count(text, label), 1) << label;
    // The leading 12 is 10 + 2, so rank 2 wrote this report, as it did the next two.
    EXPECT_NE(text.find(" /CGreset, CGresetBlock, FREESURF, FWI:\n  12   4   2   1\n"), std::string::npos);
    EXPECT_NE(text.find(" /lx,   npml,   nz,    nx,    nt:\n   12    5   10   12   64\n"), std::string::npos);
    EXPECT_NE(text.find(" /nw,  nbtot, ncb:\n   12    2    3\n"), std::string::npos);
    // Both flags are true and the name is filled in only on rank 0, which makes this report rank
    // 0's.
    EXPECT_NE(text.find(" /V_TRU_AVAIL,  XFAST:\n   T   T\n vel_ini_file=model/vB2_2.dat\n"), std::string::npos);
    // In call order, each report complete before the next (the barriers).
    EXPECT_LT(text.find("/CGreset"), text.find("/lx"));
    // A text that is not found gives npos, the largest position, which fails on the left of the
    // comparison but would pass on the right; the labels on the right were each counted once
    // above.
    EXPECT_LT(text.find("/lx"), text.find("/nw"));
    EXPECT_LT(text.find("/size(trctmp)"), text.find("/V_TRU_AVAIL"));
  }
  kill_entire_param(ep);
  mympi0::barrier();  // rank 0 removes the directory after everyone is done with it
}

}  // namespace
}  // namespace vornal
