#include "config/records_io.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "config/key_table.hpp"
#include "config/mystring_mod.hpp"
#include "core/fatal.hpp"
#include "core/mympi0.hpp"

namespace vornal {

using namespace myparser;
namespace ms = mystring_mod;

namespace {

constexpr int kPerLine = 100;  // values per report line
// Values are joined without a separator, so a width must leave room for a blank: at 5, the value
// 1234 still stands apart from its neighbour, 12345 does not.
constexpr int kIntWidth = 5;
constexpr int kSwitchWidth = 4;
constexpr int kRealWidth = 13;
constexpr int kRealDecimals = 3;
constexpr int kLogicalWidth = 4;

// The match is exact: another spelling, such as "N/a", is taken as a file name. append_line and
// check_report_file share this test, so the dry run and the real run agree on the destination.
bool to_stdout(const std::string& file) { return file.empty() || file == "n/a" || file == "N/A"; }

// Appends one line to the destination: opened, written, flushed and closed every time.
void append_line(const std::string& file, const std::string& line) {
  if (to_stdout(file)) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return;
  }
  // Append mode creates a missing file and keeps what earlier dumps, possibly from another rank,
  // have written.
  std::FILE* f = std::fopen(file.c_str(), "a");
  if (!f) fatal("cannot open report file " + file + " for appending");
  std::fputs(line.c_str(), f);
  std::fputc('\n', f);
  // Buffered output may fail only when it is flushed, on a full disk for instance, so the result
  // of the flush counts as well as the stream's error flag.
  const bool failed = std::fflush(f) != 0 || std::ferror(f) != 0;
  // fclose stands first in the condition so that the file is closed even when the flush has
  // already failed.
  if (std::fclose(f) != 0 || failed) fatal("cannot write report file " + file);
}

// Values formatted by `fmt`, at most 100 to a line; an empty list still gives one (empty) line.
template <class T, class Fmt>
void write_value_lines(const std::string& file, const T* v, int n, Fmt fmt) {
  // i runs over the whole list while k restarts on each line. With n = 250 the lines hold 100, 100
  // and 50 values; with n = 100 the test after the first line ends the loop, so no empty line
  // follows. With n = 0 v is not read.
  int i = 0;
  do {
    std::string line;
    for (int k = 0; k < kPerLine && i < n; ++k, ++i) line += fmt(v[i]);
    append_line(file, line);
  } while (i < n);
}

void write_real_line(const std::string& file, const float* v, int n) {
  write_value_lines(file, v, n, [](float x) { return ms::fmt_en(x, kRealWidth, kRealDecimals); });
}

void write_switch_line(const std::string& file, std::initializer_list<std::int8_t> v) {
  const std::vector<std::int8_t> w(v);
  write_value_lines(file, w.data(), static_cast<int>(w.size()),
                    [](std::int8_t x) { return ms::fmt_int(x, kSwitchWidth); });
}

void write_ints(const std::string& file, std::initializer_list<int> v) {
  const std::vector<int> w(v);
  write_int_line(file, w.data(), static_cast<int>(w.size()), kIntWidth);
}

void write_reals(const std::string& file, std::initializer_list<float> v) {
  const std::vector<float> w(v);
  write_real_line(file, w.data(), static_cast<int>(w.size()));
}

void write_name(const std::string& file, const std::string& label, const std::string& name) {
  // Only the end of the name is trimmed, so the blanks padding labels such as "csgin_file  ="
  // survive and keep the equals signs aligned.
  write_tex_char(file, label + ms::trim_right(name));
}

// In a run of one process this is rank 0 as well, so the same process then writes all the reports.
bool is_last_rank() { return mympi0::rank == mympi0::nsize - 1; }

}  // namespace

void write_tex_char(const std::string& file, const std::string& text) {
  // The leading blank is put in before the trimmed text is added, so a blank text still gives a
  // line holding that one blank.
  std::string line(1, ' ');
  line += ms::trim_right(text);
  append_line(file, line);
}

void write_int_line(const std::string& file, const int* v, int n, int width) {
  write_value_lines(file, v, n, [width](int x) { return ms::fmt_int(x, width); });
}

// ---------------------------------------------------------------------------------------------
// Input: the rows of the key table, looked up on rank 0 (file first, then the command line over the
// file's value) in the table's order, then one broadcast per field in that order on every rank.

void input_op(op_param& op, const std::string& parfile, const args_t& args) {
  key_table::read(key_table::record::op, {.op = &op}, parfile, args);
}

void input_dm(dm_param& dm, const std::string& parfile) {
  key_table::read(key_table::record::dm, {.dm = &dm}, parfile, {});
}

void input_sc(sr_param& sr, const std::string& parfile, const args_t& args) {
  key_table::read(key_table::record::sr, {.sr = &sr}, parfile, args);
}

// XFAST and the model, result and wavelet names stay on rank 0, where they are used.
void input_io(io_param& io, const std::string& parfile, const args_t& args) {
  key_table::read(key_table::record::io, {.io = &io}, parfile, args);
}

// ---------------------------------------------------------------------------------------------
// Reports.

void dump_op(const op_param& op, const std::string& file) {
  if (is_last_rank()) {
    write_tex_char(file, "/CGreset, CGresetBlock, FREESURF, FWI:");
    write_switch_line(file, {op.CGreset, op.CGresetBlock, op.FREESURF, op.FWI});
    write_tex_char(file, "/MUTE,   SINU,   TOW,    PRECND:");
    write_switch_line(file, {op.MUTE, op.SINU, op.TOW, op.PRECND});
    write_tex_char(file, "/FWD_sbsmp,  Derr_mode:");
    write_switch_line(file, {op.FWD_sbsmp, op.Derr_mode});
    write_tex_char(file, "/CPML:" + ms::fmt_int(op.CPML, kSwitchWidth));
    write_tex_char(file, "/LSEARCH:" + ms::fmt_int(op.LSEARCH, kSwitchWidth));
    // The misfit kind only when the key names one, so that the report of a run without it
    // stays as it was (Derr_mode above decides then).
    if (op.misfit > kMisfitUnset && op.misfit <= static_cast<std::int8_t>(std::size(kMisfitNames))) {
      write_tex_char(file, "/misfit:");
      write_tex_char(file, kMisfitNames[op.misfit - 1]);
    }
    // Likewise the optimizer only when the key names one, and the L-BFGS memory when it runs.
    if (op.optimizer > kOptimizerUnset && op.optimizer <= static_cast<std::int8_t>(std::size(kOptimizerNames))) {
      write_tex_char(file, "/optimizer:");
      write_tex_char(file, kOptimizerNames[op.optimizer - 1]);
    }
    if (uses_lbfgs(op)) {
      write_tex_char(file, "/lbfgs_memory:");
      write_ints(file, {op.lbfgs_memory});
    }
  }
  mympi0::barrier();
}

void dump_dm(const dm_param& dm, const std::string& file) {
  if (is_last_rank()) {
    write_tex_char(file, "/lx,   npml,   nz,    nx,    nt:");
    write_ints(file, {dm.lx, dm.npml, dm.nz, dm.nx, dm.nt});
    write_tex_char(file, "/z1,   z2,    z3,   z4,   z5,   z6:");
    // The breakpoints are set by init_entire_param. With nz = 100, npml = 25 and FREESURF = 0 they
    // read -24, 0, 1, 100, 101, 125; with FREESURF = 1 the first is 1, as no layer is added on
    // top.
    write_ints(file, {dm.z1, dm.z2, dm.z3, dm.z4, dm.z5, dm.z6});
    write_tex_char(file, "/x1,   x2,    x3,   x4,   x5,   x6:");
    write_ints(file, {dm.x1, dm.x2, dm.x3, dm.x4, dm.x5, dm.x6});
    write_tex_char(file, "/dx,    dt,    vmax,   vmin:");
    write_reals(file, {dm.dx, dm.dt, dm.vmax, dm.vmin});
    // The gradient smoothing only when given, so that the report of a run without it stays
    // as it was.
    if (dm.smooth_x != 0.0f || dm.smooth_z != 0.0f) {
      write_tex_char(file, "/smooth_x, smooth_z:");
      // Both lengths are printed when either is set, so a zero here marks the axis that is not
      // smoothed.
      write_reals(file, {dm.smooth_x, dm.smooth_z});
    }
  }
  mympi0::barrier();
}

void dump_sr(const sr_param& sr, const std::string& file) {
  if (is_last_rank()) {
    write_tex_char(file, "/nw,  nbtot, ncb:");
    write_ints(file, {sr.nw, sr.nbtot, sr.ncb});
    write_tex_char(file, "/w1,  dw,   f0:");
    write_reals(file, {sr.w1, sr.dw, sr.f0});
    write_tex_char(file, "/s1,  ds,   ns,  zs:");
    write_ints(file, {sr.s1, sr.ds, sr.ns, sr.zs});
    write_tex_char(file, "/g1,  dg,   ng,  zg:");
    write_ints(file, {sr.g1, sr.dg, sr.ng, sr.zg});
    write_tex_char(file, "/slead, saptr, z_fix_v:");
    write_ints(file, {sr.slead, sr.saptr, sr.z_fix_v});
    write_tex_char(file, "/mskWinLen1, MaxSrcDelay:");
    write_ints(file, {sr.mskWinLen1, sr.MaxSrcDelay});
    if (sr.waterBtm.allocated()) {
      write_tex_char(file, "/size(waterBtm):");
      write_ints(file, {sr.waterBtm.size()});
    }
    write_tex_char(file, "/s");
    write_real_line(file, sr.s.data(), sr.s.size());
    if (sr.sw.allocated()) {
      write_tex_char(file, "/sw");
      write_real_line(file, sr.sw.data(), sr.sw.size());
      write_tex_char(file, "/phw");
      write_real_line(file, sr.phw.data(), sr.phw.size());
      write_tex_char(file, "/size(trctmp)");
      append_line(file, ms::fmt_int(sr.trctmp.size(), 12));
    }
    // The keys of frequency continuation and repeatable encodings, only when given, so that
    // the report of a run without them stays as it was.
    if (sr.fmax > 0.0f) {
      write_tex_char(file, "/fmax:");
      write_reals(file, {sr.fmax});
    }
    if (sr.seed_given) {
      write_tex_char(file, "/seed:");
      write_ints(file, {sr.seed});
    }
    // The wavelet estimate and the data selection, likewise only when given.
    if (sr.estimate_wavelet != 0) {
      write_tex_char(file, "/estimate_wavelet:");
      write_ints(file, {sr.estimate_wavelet});
    }
    if (sr.estimate_source_strength != 0) {
      write_tex_char(file, "/estimate_source_strength:");
      write_ints(file, {sr.estimate_source_strength});
    }
    if (sr.encode_every > 1) {
      write_tex_char(file, "/encode_every:");
      write_ints(file, {sr.encode_every});
    }
    const std::pair<const char*, std::pair<bool, float>> selection[] = {
        {"/offset_min:", {sr.offset_min_given, sr.offset_min}}, {"/offset_max:", {sr.offset_max_given, sr.offset_max}},
        {"/mute_t0:", {sr.mute_t0_given, sr.mute_t0}},          {"/mute_v:", {sr.mute_v_given, sr.mute_v}},
        {"/mute_len:", {sr.mute_len_given, sr.mute_len}},       {"/mute_taper:", {sr.mute_taper_given, sr.mute_taper}},
    };
    for (const auto& [label, value] : selection) {
      if (!value.first) continue;
      write_tex_char(file, label);
      write_reals(file, {value.second});
    }
    if (sr.eps_misfit_given) {
      write_tex_char(file, "/eps_misfit:");
      write_reals(file, {sr.eps_misfit});
    }
  }
  mympi0::barrier();
}

void dump_io(const io_param& io, const std::string& file) {
  if (mympi0::rank == 0) {
    write_tex_char(file, "/V_TRU_AVAIL,  XFAST:");
    append_line(file, ms::fmt_logical(io.V_TRU_AVAIL, kLogicalWidth) + ms::fmt_logical(io.XFAST, kLogicalWidth));
    write_name(file, "vel_ini_file=", io.vel_ini_file);
    write_name(file, "vel_out_file=", io.vel_out_file);
    write_name(file, "vel_tru_file=", io.vel_tru_file);
    write_name(file, "vel_Err_file=", io.vel_Err_file);
    write_name(file, "dat_Err_file=", io.dat_Err_file);
    write_name(file, "grd_ite_file=", io.grd_ite_file);
    write_name(file, "csgin_file  =", io.csgin_file);
    write_name(file, "csgout_file =", io.csgout_file);
    write_name(file, "csgfile_ext =", io.csgfile_ext);
    write_name(file, "trvlTim_file=", io.trvlTim_file);
    write_name(file, "waterbottom_file=", io.waterbottom_file);
    write_name(file, "srcwvlt_file    =", io.srcwvlt_file);
    write_name(file, "freq_encod_file =", io.freq_encod_file);
    // Only when given, so that the report of a run without it stays as it was.
    if (!is_na(io.source_strength_file)) write_name(file, "source_strength_file =", io.source_strength_file);
  }
  mympi0::barrier();
}

// ---------------------------------------------------------------------------------------------
// The dry run: the same destination checked without writing to it.

void check_report_file(const std::string& file) {
  if (to_stdout(file)) return;
  namespace fs = std::filesystem;
  // The overloads taking ec report failure through their result instead of throwing, so a path
  // that cannot be examined ends in the fatal below, or is judged by its directory.
  std::error_code ec;
  const fs::path p(file);
  bool ok;
  if (fs::exists(p, ec)) {
    // An existing file needs write permission only; a directory of that name could not be opened
    // for appending.
    ok = !fs::is_directory(p, ec) && ::access(file.c_str(), W_OK) == 0;
  } else {
    // A bare name such as "run.log" has an empty parent path and is looked up in the current
    // directory; "out/run.log" gives "out".
    const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    // Opening for append creates the file but not its directory, so the directory must already
    // exist, and making an entry in it takes both write and search permission.
    ok = fs::is_directory(dir, ec) && ::access(dir.c_str(), W_OK | X_OK) == 0;
  }
  // The line append_line stops with when it cannot open the file.
  if (!ok) fatal("cannot open report file " + file + " for appending");
}

}  // namespace vornal
