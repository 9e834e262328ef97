// The strength of every source from the data (the formula: strength_estimate.hpp).
#include "driver/strength_estimate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "acquisition/layout.hpp"
#include "config/mystring_mod.hpp"
#include "core/mympi0.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "io/myio.hpp"
#include "objective/objective.hpp"
#include "source/encoding.hpp"
#include "source/selection.hpp"

namespace vornal {

namespace {

namespace ms = mystring_mod;

// The sums of one source's gather, in its slot of the reduction.
enum { kOc, kCc, kOo, kEps, kTraces, kSums };

std::string fixed(double v, int decimals) {
  char b[48];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

std::string value(double v) {
  char b[48];
  std::snprintf(b, sizeof b, "%.4g", v);
  return b;
}

// Why the sums of a source give it no strength (empty: they do). h: the strength they give.
std::string trouble(const double* s, float h, bool weighed) {
  const std::string within = weighed ? " within the data selection" : "";
  if (!(s[kOo] > 0.0)) return "its recorded gather holds no energy" + within + " (a dead shot)";
  if (!(s[kCc] > 0.0)) return "its modelled gather holds no energy" + within;
  if (!std::isfinite(h)) return "its strength comes out not finite (" + myio::value_text(h) + ")";
  if (!(h > 0.0f))
    return "its modelled and recorded gathers are not positively correlated" + within +
           ", so its least-squares strength is " + value(h);
  return {};
}

// The report of rank 0: the strengths of the sources in use, and the largest change.
std::string figures(const std::vector<float>& h, const std::vector<float>& old, const std::vector<int>& in) {
  if (in.empty()) return "no source estimated";
  std::vector<float> v;
  int lo = in.front(), hi = in.front(), moved = in.front();
  double change = -1.0;
  for (int s : in) {
    const float x = h[static_cast<std::size_t>(s - 1)];
    v.push_back(x);
    if (x < h[static_cast<std::size_t>(lo - 1)]) lo = s;
    if (x > h[static_cast<std::size_t>(hi - 1)]) hi = s;
    const double c = std::fabs(static_cast<double>(x) / old[static_cast<std::size_t>(s - 1)] - 1.0);
    if (c > change) change = c, moved = s;
  }
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : 0.5 * (static_cast<double>(v[n / 2 - 1]) + v[n / 2]);
  return "smallest " + fixed(h[static_cast<std::size_t>(lo - 1)], 4) + " (source " + ms::decimal_text(lo) +
         "), median " + fixed(median, 4) + ", largest " + fixed(h[static_cast<std::size_t>(hi - 1)], 4) +
         " (source " + ms::decimal_text(hi) + "); largest change since the last estimate " + fixed(100.0 * change, 2) +
         " % (source " + ms::decimal_text(moved) + ")";
}

}  // namespace

std::string strength_file_name(const io_param& io, int k) {
  return ms::name100(ms::trim_right(io.vel_out_file) + ms::decimal_text(k) + "_strength.bin");
}

float strength_estimate_setup(run_state& rs) {
  const entire_param& ep = rs.entire_param;
  float bytes = 0.0f;
  init_sources_alone(rs.alone, ep, bytes);
  // The run's gather arrays serve the sources alone too; a process without bundles has none,
  // and in frequency selection a source's window may be wider than the bundles' of the
  // process.
  pr& p = rs.pr;
  int widest = p.csg.c.allocated() ? p.csg.c.nz() : 0;
  int need = widest;
  for (int s = rs.alone.bi1; s <= rs.alone.bi2; ++s)
    need = std::max(need, rs.alone.bund(s).ri2 - rs.alone.bund(s).ri1 + 1);
  if (need > widest) {
    const float before = 4.0f * static_cast<float>(p.csg.c.size() + p.csg.o.size() + p.csg.e.size());
    float after = 0.0f;
    init_csg(p.csg, ep, need, after);
    bytes += after - before;
  }
  return bytes;
}

void estimate_source_strength(run_state& rs) {
  entire_param& ep = rs.entire_param;
  sr_param& sr = ep.sr;
  const int ns = sr.ns;
  const bool root = mympi0::rank == 0;
  const bool weighed = selection::in_force(ep);
  const std::string what = "source strength estimate in the model of iteration " + ms::decimal_text(rs.iter);
  const int N = ep.op.MUTE == 2 ? 2 * ep.dm.nt : ep.dm.nt;

  // Every source alone, with the strength in use; a source weighed out stays so.
  std::vector<double> mine(static_cast<std::size_t>(kSums) * ns, 0.0), all(root ? mine.size() : 0);
  csg& g = rs.pr.csg;
  for (int s = rs.alone.bi1; s <= rs.alone.bi2; ++s) {
    const bund& b = rs.alone.bund(s);
    // A source weighed out stays so; one without receivers (an empty window) records nothing.
    if (sr.strength_out(s) != 0 || b.rj2 < b.rj1) continue;
    if (!ep.op.SINU) load_n_encode_csg(b, s, g, ep);
    fdtd::forward_a_bundle(rs.fd, rs.pml, g.c, N, b, ep);
    const objective::scale_sums sums = objective::scale_of(rs.obj, g, b, ep);
    double* slot = mine.data() + static_cast<std::size_t>(kSums) * (s - 1);
    slot[kOc] = sums.oc, slot[kCc] = sums.cc, slot[kOo] = sums.oo, slot[kEps] = sums.eps;
    slot[kTraces] = b.rj2 - b.rj1 + 1;
  }
  // Every slot has one owner: the reduction adds only zeros to it and is exact.
  mympi0::reduce_sum(mine.data(), root ? all.data() : nullptr, mine.size());

  std::vector<float> h(static_cast<std::size_t>(ns));
  std::vector<std::int32_t> out(static_cast<std::size_t>(ns));
  std::copy_n(sr.strength.data(), ns, h.begin());
  std::copy_n(sr.strength_out.data(), ns, out.begin());
  std::string finding;
  std::vector<std::string> warnings;
  std::vector<int> in;  // the sources estimated now
  const std::vector<float> old = h;
  if (root) {
    for (int s = 1; s <= ns && finding.empty(); ++s) {
      const std::size_t i = static_cast<std::size_t>(s - 1);
      const double* sums = all.data() + static_cast<std::size_t>(kSums) * i;
      if (out[i] != 0 || sums[kTraces] == 0.0) continue;
      const float hs = static_cast<float>(old[i] * sums[kOc] / (sums[kCc] + sums[kEps]));
      const std::string why = trouble(sums, hs, weighed);
      if (why.empty()) {
        h[i] = hs;
        in.push_back(s);
      } else if (weighed) {
        out[i] = 1;
        warnings.push_back("warning: " + what + ": source " + ms::decimal_text(s) + ": " + why +
                           "; it weighs 0 in the misfit for the rest of this run and keeps its strength " +
                           fixed(old[i], 4));
      } else {
        finding = what + ": source " + ms::decimal_text(s) + ": " + why +
                  "; leave the source out, or invert with one source per bundle (nbundles = ns), where such a "
                  "source weighs 0 instead";
      }
    }
    if (finding.empty() && in.empty()) finding = what + ": no source is left whose strength can be estimated";
  }
  mympi0::stop_if_any(finding);  // nothing written yet
  if (root) {
    std::string where = "not written (vel_out_file is n/a)";
    if (!is_na(ep.io.vel_out_file)) {
      const std::string name = strength_file_name(ep.io, rs.iter);
      myio::write_record(name, h.data(), h.size());
      where = "written to " + name;
    }
    for (const std::string& w : warnings) std::printf("%s\n", w.c_str());
    std::printf("%s: %s; %s\n", what.c_str(), figures(h, old, in).c_str(), where.c_str());
    std::fflush(stdout);
  }
  // From here on every process fires the new strengths.
  mympi0::bcast(h.data(), h.size());
  mympi0::bcast(out.data(), out.size());
  std::copy(h.begin(), h.end(), sr.strength.data());
  std::copy(out.begin(), out.end(), sr.strength_out.data());
}

}  // namespace vornal
