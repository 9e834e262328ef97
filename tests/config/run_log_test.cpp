// The run log's parameter reports of whole parameter files, as start-up writes them: read,
// completed by the set-up and reported. The expected texts are kept in tests/config/expected;
// a difference leaves the text written beside the build (run_log_<case>.actual) to compare.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/myparser.hpp"
#include "config/records_io.hpp"
#include "config/setup.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_floats;
using testing::write_text;

// The keys of every record given, in frequency selection with added rows and a water bottom.
const char* const kFrequencySelection =
    "maxIter=5\nextIter=0\nCGreset=2\nCGresetBlock=3\nFREESURF=3\nFWI=1\nMUTE=2\nTOW=2\nPRECND=1\nFWD_sbsmp=2\n"
    "Derr_mode=0\nCPML=1\nLSEARCH=1\nmisfit=gain\nFDhalfw=2\nnpml=6\nnz=20\nnx=30\nnt=128\ndx=12.5\ndt=0.002\n"
    "vmx=3200\nvmn=1400\nsmooth_x=20\nsmooth_z=10\nnw=10\nnbundles=2\nnclans_per_bundle=3\nf0=8.5\ns1=3\nds=5\n"
    "ns=6\nzs=2\ng1=1\ndg=1\nng=30\nzg=3\nz_fix_v=2\nslead=-3\nsaptr=5\nfmax=20\nseed=7\neps_misfit=0.05\n"
    "XFAST=T\nvel_file=model/v0.bin\nvel_out_file=out/v\nvel_tru_file=model/t.bin\nvel_Err_file=out/ve\n"
    "dat_Err_file=out/de\ngrd_ite_file=out/g\ncsgin_file=obs/csg\ncsgfile_ext=.dat\ntrvlTim_file=tt.bin\n"
    "waterbottom_file=DIR/wb.txt\nfreq_encod_file=fsel.bin\n";

// Forward modelling with a wavelet file, the mute window derived, and keys it takes no notice of.
const char* const kForward =
    "FWI=0\nTOW=0\nMUTE=3\nFWD_sbsmp=2\nnz=16\nnx=24\nnt=100\ndx=10\ndt=0.001\nvmax=3000\nvmin=1500\nf0=12.7\n"
    "ns=4\ns1=2\nds=6\nng=24\ndg=1\nestimate_wavelet=3\noffset_max=100\nvel_tru_file=model/t.bin\n"
    "srcwvlt_file=DIR/w.bin\ncsgout_file=obs/csg\n";

// A continued time-encoding inversion of one-source bundles with the data selection.
const char* const kSelection =
    "maxIter=9\nextIter=2\nTOW=0\nnz=16\nnx=24\nnt=200\ndx=10\ndt=0.001\nvmax=3000\nvmin=1500\nf0=10\nns=4\n"
    "ds=6\nng=24\ndg=1\nnbundles=4\nz_fix_v=3\nestimate_wavelet=2\noffset_min=20\noffset_max=150\nmute_t0=0.05\n"
    "mute_v=2000\nmute_len=0.4\nmute_taper=0.05\nvel_ini_file=model/v0.bin\nvel_out_file=out/v\n"
    "dat_Err_file=out/de\ncsgin_file=obs/csg\n";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The report with the values of the wavelet and its spectrum (/s, /sw, /phw) replaced by their
// count: they come from the mathematics library and the FFT, whose last bits may differ from one
// CPU to another; the wavelet's tests check them.
std::string counted_arrays(const std::string& text) {
  std::string out, line;
  std::istringstream in(text);
  bool values = false;
  int count = 0;
  auto flush = [&] {
    if (values) out += "    (" + std::to_string(count) + " values)\n";
    values = false, count = 0;
  };
  while (std::getline(in, line)) {
    if (line.rfind(" /", 0) == 0) {
      flush();
      values = line == " /s" || line == " /sw" || line == " /phw";
      out += line + "\n";
    } else if (values) {
      std::istringstream words(line);
      for (std::string w; words >> w;) ++count;
    } else {
      out += line + "\n";
    }
  }
  flush();
  return out;
}

// The run log of `parfile_text` (DIR standing for the scratch directory), DIR put back.
std::string run_log(const std::string& parfile_text, const myparser::args_t& args) {
  TempDir dir;
  const std::string d = dir.path().string();
  const std::string par = dir.file("run.par"), log = dir.file("vornal.log");
  write_text(par, replace_all(parfile_text, "DIR", d));
  std::string wb;
  for (int i = 1; i <= 30; ++i) wb += std::to_string(4 + i % 3) + "\n";
  write_text(dir.file("wb.txt"), wb);
  std::vector<float> w(60);
  for (int i = 0; i < 60; ++i) w[i] = 0.125f * float((i * 5) % 9) - 0.5f;
  write_floats(dir.file("w.bin"), w);
  std::int32_t maxIter = 0, extIter = 0;
  myparser::read_parfile(par, maxIter, extIter);
  entire_param ep;
  input_op(ep.op, par, args);
  input_dm(ep.dm, par);
  input_sc(ep.sr, par, args);
  input_io(ep.io, par, args);
  init_entire_param(ep, extIter);
  write_tex_char(log, "/maxIter, extIter: " + std::to_string(maxIter) + " " + std::to_string(extIter));
  dump_op(ep.op, log);
  dump_dm(ep.dm, log);
  dump_sr(ep.sr, log);
  dump_io(ep.io, log);
  kill_entire_param(ep);
  return replace_all(counted_arrays(read_text(log)), d, "DIR");
}

TEST(RunLog, ParameterReportsOfWholeFiles) {
  struct Case {
    const char* name;
    const char* parfile;
    myparser::args_t args;
  };
  const Case cases[] = {
      {"frequency_selection", kFrequencySelection, {"nbundles=2", "PRECND=0"}},
      {"forward", kForward, {"FREESURF=2"}},
      {"selection", kSelection, {}},
  };
  for (const Case& c : cases) {
    const std::string got = run_log(c.parfile, c.args);
    const std::string want =
        read_text(std::string(VORNAL_SOURCE_DIR) + "/tests/config/expected/run_log_" + c.name + ".txt");
    EXPECT_EQ(got, want) << c.name;
    if (got != want) std::ofstream(std::string(VORNAL_BINARY_DIR) + "/run_log_" + c.name + ".actual") << got;
  }
}

}  // namespace
}  // namespace vornal
