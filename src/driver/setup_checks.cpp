// Checks of a run as a whole at set-up.
#include "driver/setup_checks.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/layout.hpp"
#include "config/mystring_mod.hpp"
#include "core/fatal.hpp"
#include "core/mympi0.hpp"
#include "source/encoding.hpp"
#include "source/myrand.hpp"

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
