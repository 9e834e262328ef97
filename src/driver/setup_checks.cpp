// Checks of a run as a whole at set-up.
#include "driver/setup_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/layout.hpp"
#include "config/mystring_mod.hpp"
#include "config/param_keys.hpp"
#include "core/fatal.hpp"
#include "core/mympi0.hpp"
#include "driver/warnings.hpp"
#include "io/myio.hpp"
#include "source/encoding.hpp"
#include "source/myrand.hpp"
#include "source/selection.hpp"

namespace vornal {

namespace ms = mystring_mod;

namespace {

// A name as the file system resolves it, so that data/v and ./data/v compare equal.
std::string resolved(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(name, ec), ec);
  return (ec ? std::filesystem::path(name) : p).lexically_normal().string();
}

// The stem of a resolved family name: resolving "inv/velB2_" keeps it a prefix of its files.
std::string resolved_stem(const std::string& stem) {
  const std::filesystem::path p(stem);
  return (std::filesystem::path(resolved(p.parent_path().empty() ? "." : p.parent_path().string())) / p.filename())
      .string();
}

// One output of the run: a single file, or the family stem<iteration>.dat for iterations
// first..last.
struct output {
  const char* key;
  const std::string* given;  // the name as the set-up completed it
  std::string name;          // resolved file, or resolved stem
  bool family;
  // The name shown in a message.
  std::string shown() const { return ms::trim_right(*given) + (family ? "<iteration>.dat" : ""); }
};

// The iteration whose file of the family `stem` is `file`, if it is one.
std::optional<long long> iteration_of(const std::string& stem, const std::string& file) {
  const std::string ext = ".dat";
  if (file.size() <= stem.size() + ext.size() || file.compare(0, stem.size(), stem) != 0 ||
      file.compare(file.size() - ext.size(), ext.size(), ext) != 0)
    return std::nullopt;
  const std::string digits = file.substr(stem.size(), file.size() - stem.size() - ext.size());
  if (digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos ||
      (digits.size() > 1 && digits[0] == '0'))
    return std::nullopt;
  return std::stoll(digits);
}

}  // namespace

void check_iteration_counts(int extIter) {
  if (extIter < 0)
    fatal_all("bad value for key extIter: " + ms::decimal_text(extIter) +
              " (the iterations done by an earlier run: 0 for a fresh run)");
}

void check_run_alike(const entire_param& ep) {
  const op_param& op = ep.op;
  const sr_param& sr = ep.sr;
  if (op.FWI != 0 && is_na(ep.io.csgin_file))
    fatal_all("csgin_file needed for inversion: FWI = " + ms::decimal_text(op.FWI) +
              " fits the simulated gathers to recorded ones, and csgin_file is n/a");

  if (op.TOW != 0) {
    int empty = 0, first = 0;
    for (int isrc = 1; isrc <= sr.ns; ++isrc)
      if (ridx1(isrc, ep) > ridx2(isrc, ep) && empty++ == 0) first = isrc;
    const std::string window = "TOW = " + ms::decimal_text(op.TOW) + ", slead = " + ms::decimal_text(sr.slead) +
                               " and saptr = " + ms::decimal_text(sr.saptr) +
                               (op.TOW == 2 ? " (as made symmetric by TOW = 2)" : "");
    if (empty == sr.ns)
      fatal_all("receiver windows hold no receiver: with " + window +
                " the window of every source (saptr receivers from slead columns beside it) misses receivers 1.." +
                ms::decimal_text(sr.ng) + "; set slead and saptr, or TOW = 0 to record on all receivers");
    if (empty > 0 && mympi0::rank == 0) {
      std::printf(
          "warning: %d of the %d sources have no receiver in their window (%s), the first of them source %d; "
          "they record nothing\n",
          empty, sr.ns, window.c_str(), first);
      std::fflush(stdout);
    }
  }
}

void check_quasi_table(const entire_param& ep, const std::string& table_path) {
  // The encoders of bundles of several sources are drawn from the table (an inversion with
  // fewer bundles than sources; the set-up limits nbundles to ns).
  const bool encoded = ep.op.FWI != 0 && std::min(ep.sr.nbtot, ep.sr.ns) < ep.sr.ns;
  if (encoded) mympi0::stop_if_any(myrand::quasi_table_problem(table_path));
}

void check_freq_encod_file(const entire_param& ep, int maxIter, int extIter) {
  // One block per encoder draw: the starting one and one after every iteration.
  if (ep.op.FWI != 0 && ep.op.SINU && !is_na(ep.io.freq_encod_file)) {
    const int nblocks = 1 + std::max(0, maxIter - extIter);
    mympi0::stop_if_any(freq_encod_file_problem(ep, nblocks));
  }
}

void check_selection_leaves_data(const entire_param& ep) {
  const sr_param& sr = ep.sr;
  if (!selection::in_force(ep) || !selection::keys_given(sr)) return;
  const double record = static_cast<double>(ep.dm.nt - 1) * static_cast<double>(ep.dm.dt);
  for (int isrc = 1; isrc <= sr.ns; ++isrc) {
    const int r1 = ep.op.TOW != 0 ? ridx1(isrc, ep) : 1, r2 = ep.op.TOW != 0 ? ridx2(isrc, ep) : sr.ng;
    for (int rj = r1; rj <= r2; ++rj) {
      const selection::trace_weight w = selection::weight_of(ep, isrc, rj);
      if (w.keep && (!w.windowed || (w.t_off >= 0.0 && w.t_on <= record))) return;
    }
  }
  fatal_all("the data selection (" + selection::given_keys(sr) +
            ") leaves no recorded sample: the offset of every trace lies outside the range kept, or its mute "
            "window outside the record (0 .. " +
            ms::decimal_text(static_cast<long long>(std::lround(record * 1000.0))) + " ms)");
}

void report_dead_traces(pr& p, const entire_param& ep) {
  const sr_param& sr = ep.sr;
  const bool weighed = selection::in_force(ep);
  if (ep.op.FWI == 0 || !(weighed || sr.estimate_wavelet > 0 || sr.estimate_source_strength > 0)) return;
  const int nt = ep.dm.nt;
  std::int32_t count = 0, first_src = 0, first_rec = 0;
  auto found = [&](int isrc, int rj) {
    if (count++ == 0) first_src = isrc, first_rec = rj;
  };
  csg& g = p.csg;
  for (int ib = p.bi1; ib <= p.bi2; ++ib) {
    const bund& b = p.bund(ib);
    if (ep.op.SINU) {
      // Recorded spectra, read at set-up: a receiver whose lines are all zero.
      for (int ic = 1; ic <= b.nc; ++ic)
        for (int isrc = b.clan(ic).si1; isrc <= b.clan(ic).si2; ++isrc) {
          const vornal::src& s = b.clan(ic).src(isrc);
          for (int rj = s.ri1; rj <= s.ri2; ++rj) {
            bool zero = true;
            for (int r = 1; r <= s.csgobs.xhi() && zero; ++r) zero = s.csgobs(r, rj) == 0.0f;
            if (zero) found(isrc, rj);
          }
        }
    } else if (ep.op.TOW == 0) {
      // One file per source, all receivers: read as the encoding reads it, one source at a time.
      const int ntr = g.o.nz();
      for (int isrc = b.si1; isrc <= b.si2; ++isrc) {
        const std::string name = myio::gather_name(ep.io.csgin_file, "", isrc, ep.io.csgfile_ext);
        myio::read_record(name, g.e.data(), static_cast<std::size_t>(nt) * static_cast<std::size_t>(ntr),
                          static_cast<std::size_t>(nt));
        for (int k = 1; k <= b.rj2 - b.rj1 + 1; ++k)
          if (selection::dead(g.e.row(k), nt)) found(isrc, b.rj1 + k - 1);
      }
    } else {
      // Receiver windows, one source per bundle: the bundle's file as the misfit reads it.
      load_n_encode_csg(ib, p, ep);
      for (int k = 1; k <= b.rj2 - b.rj1 + 1; ++k)
        if (selection::dead(g.o.row(k), nt)) found(b.si1, b.rj1 + k - 1);
    }
  }
  const std::vector<std::int32_t> counts = mympi0::gather(count), srcs = mympi0::gather(first_src),
                                  recs = mympi0::gather(first_rec);
  if (mympi0::rank != 0) return;
  long long total = 0;
  int s0 = 0, r0 = 0;
  for (std::size_t r = 0; r < counts.size(); ++r) {
    if (counts[r] > 0 && total == 0) s0 = srcs[r], r0 = recs[r];
    total += counts[r];
  }
  if (total == 0) return;
  const std::string what = ms::decimal_text(total) + (total == 1 ? " recorded trace is" : " recorded traces are") +
                           " all zero (dead), the first of them source " + ms::decimal_text(s0) + ", receiver " +
                           ms::decimal_text(r0);
  if (weighed)
    std::printf("data selection: %s; %s 0\n", what.c_str(), total == 1 ? "it weighs" : "they weigh");
  else {
    const char* estimates = sr.estimate_wavelet > 0
                                ? (sr.estimate_source_strength > 0 ? "the wavelet and strength estimates" : "the wavelet estimate")
                                : "the strength estimate";
    std::printf(
        "warning: %s; an encoded bundle cannot leave one source's trace out, so they enter the misfit and %s "
        "as zero data (with nbundles = ns = %d they would weigh 0)\n",
        what.c_str(), estimates, sr.ns);
  }
  std::fflush(stdout);
}

void check_model_keys(const entire_param& ep, const std::string& parfile, int extIter) {
  if (extIter >= 1 || !is_na(ep.io.vel_ini_file)) return;
  if (ep.op.FWI != 0)
    fatal("missing key vel_ini_file in parameter file " + parfile + param_keys::misspelt_as(parfile, "vel_ini_file") +
          ": an inversion starts from the model it names");
  std::string hint = param_keys::misspelt_as(parfile, "vel_tru_file");
  if (hint.empty()) hint = param_keys::misspelt_as(parfile, "vel_ini_file");
  fatal("missing key vel_tru_file in parameter file " + parfile + hint +
        ": forward modelling simulates the model it names (or the one of vel_ini_file)");
}

void check_estimate_names(const entire_param& ep, int maxIter, int extIter) {
  const io_param& io = ep.io;
  if (ep.op.FWI == 0 || is_na(io.vel_out_file)) return;
  // The estimates (<vel_out_file><k><tail> for k = extIter, extIter + every, ...) must not
  // replace the file the run reads them from.
  auto check = [&](int every, const std::string& input, const std::string& tail, const char* key,
                   const char* what, const char* copy) {
    if (every <= 0 || is_na(input)) return;
    const std::string f = resolved(input), stem = resolved_stem(io.vel_out_file);
    if (f.size() <= stem.size() + tail.size() || f.compare(0, stem.size(), stem) != 0 ||
        f.compare(f.size() - tail.size(), tail.size(), tail) != 0)
      return;
    const std::string digits = f.substr(stem.size(), f.size() - stem.size() - tail.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 1 && digits[0] == '0'))
      return;
    const long long it = std::stoll(digits);
    if (it >= extIter && it <= std::max(maxIter, extIter) && (it - extIter) % every == 0)
      fatal("output names collide: the " + std::string(what) + " estimate of iteration " + digits + " is written to " +
            ms::trim_right(input) + ", the " + key + " of this run; copy the " + copy + " to another name");
  };
  check(ep.sr.estimate_wavelet, io.srcwvlt_file, "_wavelet.bin", "srcwvlt_file", "wavelet", "wavelet");
  check(ep.sr.estimate_source_strength, io.source_strength_file, "_strength.bin", "source_strength_file",
        "source strength", "strengths");
}

void check_file_records(const entire_param& ep) {
  const dm_param& dm = ep.dm;
  const io_param& io = ep.io;
  if (ep.op.FWI == 0 && is_na(io.vel_ini_file)) return;
  auto size_of = [](const std::string& name) -> std::uintmax_t {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec)) return 0;  // missing: the reader says so
    const std::uintmax_t n = std::filesystem::file_size(name, ec);
    return ec ? 0 : n;
  };
  // file holds `size` bytes, more than the `need` the run reads, and not a whole number of
  // records of `record` bytes.
  auto check = [&](const std::string& kind, const std::string& name, std::uintmax_t need, std::uintmax_t record,
                   const std::string& records, const std::string& layout, const std::string& made) {
    const std::uintmax_t size = size_of(name);
    if (record == 0 || size <= need || size % record == 0) return;
    fatal(kind + " " + name + " holds " + ms::decimal_text(static_cast<long long>(size)) +
          " bytes, not a whole number of " + records + " (" + ms::decimal_text(static_cast<long long>(record)) +
          " bytes each" + layout + "); the run reads " + ms::decimal_text(static_cast<long long>(need / record)) +
          " of them (" + ms::decimal_text(static_cast<long long>(need)) + " bytes): " + made +
          " would be read scrambled");
  };

  // Models: records of nz values (columns) or, with XFAST, of nx values (rows).
  const std::uintmax_t nx = static_cast<std::uintmax_t>(dm.nx), nz = static_cast<std::uintmax_t>(dm.nz);
  const std::uintmax_t model = 4 * nx * nz, record = 4 * (io.XFAST ? nx : nz);
  const std::string records = io.XFAST ? "rows of nx = " + ms::decimal_text(dm.nx) + " values"
                                       : "columns of nz = " + ms::decimal_text(dm.nz) + " values";
  const std::string layout = io.XFAST ? ", XFAST=T" : ", XFAST=F";
  for (const std::string* name : {&io.vel_tru_file, &io.vel_ini_file})
    if (name != &io.vel_tru_file || io.V_TRU_AVAIL)
      check("model file", *name, model, record, records, layout, "a model of another nz or nx");

  // Recorded gathers: traces of nt samples, or of the 2 nw values of the recorded spectra.
  const std::uintmax_t rows = ep.op.SINU ? 2 * static_cast<std::uintmax_t>(std::max(ep.sr.nw, 0))
                                         : static_cast<std::uintmax_t>(dm.nt);
  const std::string traces = ep.op.SINU ? "traces of 2*nw = " + ms::decimal_text(static_cast<long long>(rows)) +
                                              " values"
                                        : "traces of nt = " + ms::decimal_text(dm.nt) + " samples";
  const std::string made = ep.op.SINU ? "spectra of another nw" : "data of another nt";
  for (const warnings::needed_file& f : warnings::recorded_gathers(ep))
    if (f.bytes > 0) check("recorded gather", f.name, f.bytes, 4 * rows, traces, "", made);
}

void check_output_names(const entire_param& ep, int maxIter, int extIter) {
  const io_param& io = ep.io;
  if (ep.op.FWI == 0) return;
  // The iterations whose files this run writes: 0 (a fresh run) and extIter+1..maxIter.
  const long long first = extIter == 0 ? 0 : extIter + 1LL, last = std::max<long long>(maxIter, extIter == 0 ? 0 : -1);
  const bool writes_iterations = first <= last;

  std::vector<output> outs;
  if (writes_iterations) {
    if (!is_na(io.vel_out_file))
      outs.push_back({"vel_out_file", &io.vel_out_file, resolved_stem(io.vel_out_file), true});
    if (!is_na(io.grd_ite_file))
      outs.push_back({"grd_ite_file", &io.grd_ite_file, resolved_stem(io.grd_ite_file), true});
  }
  if (!is_na(io.dat_Err_file)) outs.push_back({"dat_Err_file", &io.dat_Err_file, resolved(io.dat_Err_file), false});
  if (io.V_TRU_AVAIL) outs.push_back({"vel_Err_file", &io.vel_Err_file, resolved(io.vel_Err_file), false});

  // Does output o write the single file f (resolved)? The iteration it would be, or -1.
  auto writes = [&](const output& o, const std::string& f) -> long long {
    if (!o.family) return o.name == f ? 0 : -1;
    const auto it = iteration_of(o.name, f);
    return it && *it >= first && *it <= last ? *it : -1;
  };

  for (std::size_t i = 0; i < outs.size(); ++i)
    for (std::size_t j = i + 1; j < outs.size(); ++j) {
      const output &a = outs[i], &b = outs[j];
      // Two families collide when their stems do; a family and a single file when the file is
      // one of the family's; two single files when they are one.
      const bool mixed = a.family != b.family;
      const output& one = mixed && a.family ? b : a;  // the file shown
      const bool clash = mixed ? writes(a.family ? a : b, one.name) >= 0 : a.name == b.name;
      if (clash)
        fatal(std::string("output names collide: ") + a.key + " and " + b.key + " both write " + one.shown() +
              "; give them different names");
    }

  // Inputs that a result would overwrite. The starting model of a fresh run may be the file
  // of iteration 0 itself: the same values are written back.
  struct input {
    const char* key;
    const std::string* name;
  };
  const input ins[] = {{"vel_tru_file", &io.vel_tru_file}, {"vel_ini_file", &io.vel_ini_file}};
  for (const input& in : ins) {
    if (is_na(*in.name)) continue;
    const std::string f = resolved(*in.name);
    for (const output& o : outs) {
      const long long it = writes(o, f);
      if (it < 0) continue;
      if (std::string(in.key) == "vel_ini_file" && std::string(o.key) == "vel_out_file" && it == 0) continue;
      fatal(std::string("output names collide: ") + o.key + " writes " + ms::trim_right(*in.name) + ", the " + in.key +
            " of this run; give the results another name");
    }
  }
}

}  // namespace vornal
