// The parameter-file readers on arbitrary file contents: every lookup kind for a set of keys
// (the run's keys, keys that begin other keys, keys cut from the file's own first line at the
// lengths where the 200-character record matters), the command-line lookups on the file's
// lines taken as arguments, the iteration counts, the four record readers and, for values
// small enough to allocate, the derived set-up and the reports.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/myparser.hpp"
#include "config/params.hpp"
#include "config/records_io.hpp"
#include "config/setup.hpp"
#include "fuzz_support.hpp"

using namespace vornal;
using namespace vornal::myparser;

namespace {

// The record readers below look up every key of the run; these add the empty key, keys that
// begin other keys, and each value type for keys of another type.
const std::vector<std::string> kKeys = {"", "n", "nx", "dt", "FWI", "CGreset", "vel", "XFAST", "par", "#"};

std::vector<std::string> lines_of(const std::string& text, std::size_t max_lines) {
  std::vector<std::string> out;
  std::size_t b = 0;
  while (b < text.size() && out.size() < max_lines) {
    std::size_t e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(b, e - b));
    b = e + 1;
  }
  return out;
}

// The lookup rules written out once more, as plainly as possible: the first of the first 250
// lines (a CR before the LF dropped) whose 200-character record begins with the key; the value
// runs from the character after the separator to the last non-blank, cut at 100 characters.
std::optional<std::string> expected_string(const std::string& text, const std::string& key) {
  std::size_t b = 0;
  for (int i = 0; i < 250 && b < text.size(); ++i) {
    std::size_t e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    std::string rec = text.substr(b, e - b);
    b = e + 1;
    if (!rec.empty() && rec.back() == '\r') rec.pop_back();
    rec.resize(200, ' ');
    if (key.size() > 200 || rec.compare(0, key.size(), key) != 0) continue;
    std::string v = key.size() + 1 < 200 ? rec.substr(key.size() + 1) : std::string();
    v = v.substr(0, v.find_last_not_of(' ') + 1);
    if (v.size() > 100) v.resize(100);
    return v.substr(0, v.find_last_not_of(' ') + 1);
  }
  return std::nullopt;
}

void all_lookups(const std::string& par, const std::string& text, const args_t& args, const std::string& key) {
  std::int8_t i8 = 7;
  std::int32_t i32 = 7;
  float r = 7.0f;
  bool l = true;
  std::string s = "n/a";
  fuzz::completes([&] { readparfileinteger1(par, key, i8, std::int8_t{3}); });
  fuzz::completes([&] { readparfileinteger1(par, key, i8); });
  fuzz::completes([&] { readparfileinteger(par, key, i32, 25); });
  fuzz::completes([&] { readparfilereal(par, key, r, -1.0f); });
  fuzz::completes([&] { readparfilelogical(par, key, l, false); });
  std::string untouched = "\x01untouched";
  if (fuzz::completes([&] { readparfilestring(par, key, untouched); })) {
    const std::optional<std::string> want = expected_string(text, key);
    if (untouched != want.value_or("\x01untouched"))
      fuzz::finding("string lookup of key '" + key + "' gave '" + untouched + "', expected '" +
                    want.value_or("(not found)") + "'");
  }
  fuzz::completes([&] { readcmdinteger1(args, key, i8, i8); });
  fuzz::completes([&] { readcmdinteger(args, key, i32, i32); });
  if (fuzz::completes([&] { readcmdstring(args, key, s, s); }) && s.size() > 100)
    fuzz::finding("an argument value longer than 100 characters");
}

// The derived set-up allocates nt-, nw- and nx-sized arrays and plans an FFT of length nt; a
// run with millions of samples is legitimate but too slow to fuzz.
bool small_enough(const entire_param& ep) { return ep.dm.nt <= 4096 && ep.sr.nw <= 4096 && ep.dm.nx <= 4096; }

bool name_ok(const std::string& s) { return s.size() <= 100; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string par = fuzz::scratch_file("fuzz.par");
  fuzz::write_bytes(par, data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = lines_of(text, 16);
  const args_t args(lines.begin(), lines.end());

  // Lookups: fixed keys, and prefixes of the first line around the record length.
  std::vector<std::string> keys = kKeys;
  if (!lines.empty()) {
    const std::string& first = lines.front();
    for (std::size_t len : {std::size_t{1}, first.size() / 2, first.size() - 1, first.size(), first.size() + 1,
                            std::size_t{199}, std::size_t{200}, std::size_t{201}})
      if (len <= first.size()) keys.push_back(first.substr(0, len));
    keys.push_back(first + "x");
  }
  for (const std::string& key : keys) all_lookups(par, text, args, key);

  // The iteration counts and the four records, as the start-up reads them.
  std::int32_t maxIter = 0, extIter = 0;
  if (!fuzz::completes([&] { read_parfile(par, maxIter, extIter); })) return 0;
  entire_param ep;
  if (!fuzz::completes([&] {
        input_op(ep.op, par, args);
        input_dm(ep.dm, par);
        input_sc(ep.sr, par, args);
        input_io(ep.io, par, args);
      }))
    return 0;
  for (const std::string* name :
       {&ep.io.vel_ini_file, &ep.io.vel_out_file, &ep.io.vel_tru_file, &ep.io.vel_Err_file, &ep.io.dat_Err_file,
        &ep.io.grd_ite_file, &ep.io.csgin_file, &ep.io.csgout_file, &ep.io.trvlTim_file, &ep.io.csgfile_ext,
        &ep.io.waterbottom_file, &ep.io.srcwvlt_file, &ep.io.freq_encod_file})
    if (!name_ok(*name)) fuzz::finding("a record name longer than 100 characters");

  // The derived set-up. The two files it reads are redirected into the scratch directory (a
  // name could point at a device); both are the input bytes themselves.
  if (!small_enough(ep)) return 0;
  if (!is_na(ep.io.waterbottom_file)) {
    ep.io.waterbottom_file = fuzz::scratch_file("wb.txt");
    fuzz::write_bytes(ep.io.waterbottom_file, data, size);
  }
  if (!is_na(ep.io.srcwvlt_file)) {
    ep.io.srcwvlt_file = fuzz::scratch_file("wvlt.bin");
    fuzz::write_bytes(ep.io.srcwvlt_file, data, size);
  }
  const int nt_given = ep.dm.nt;
  if (!fuzz::completes([&] { init_entire_param(ep, std::clamp(extIter, -2, 1000)); })) return 0;

  // What a completed set-up promises its users.
  const dm_param& dm = ep.dm;
  const sr_param& sr = ep.sr;
  if (dm.nt != nt_given || sr.s.size() != dm.nt || sr.trctmp.size() != dm.nt)
    fuzz::finding("the wavelet does not have nt samples");
  if (sr.nbtot < 1 || sr.nbtot > sr.ns) fuzz::finding("nbtot outside 1..ns");
  if (dm.x1 > dm.x3 || dm.x4 > dm.x6 || dm.z1 > dm.z3 || dm.z4 > dm.z6 || dm.z4 != dm.nz)
    fuzz::finding("grid breakpoints out of order");
  if (ep.op.SINU && (sr.sw.size() != sr.nw || sr.phw.size() != sr.nw || 2 * sr.nw + 1 > dm.nt))
    fuzz::finding("spectrum arrays do not match nw");
  if (sr.zs < 1 || sr.zs > dm.nz || sr.zg < 1 || sr.zg > dm.nz) fuzz::finding("source or receiver row off the model");
  for (const std::string* name : {&ep.io.vel_ini_file, &ep.io.vel_out_file, &ep.io.csgin_file, &ep.io.csgout_file})
    if (!name_ok(*name)) fuzz::finding("a derived name longer than 100 characters");

  // The reports of a completed set-up, to a scratch log.
  const std::string log = fuzz::scratch_file("vornal.log");
  fuzz::completes([&] {
    dump_op(ep.op, log);
    dump_dm(ep.dm, log);
    dump_sr(ep.sr, log);
    dump_io(ep.io, log);
  });
  std::remove(log.c_str());
  kill_entire_param(ep);
  return 0;
}
