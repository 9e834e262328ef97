// The data selection: weights of the recorded samples (the rules: selection.hpp).
#include "source/selection.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "config/lowpass.hpp"

namespace vornal::selection {

namespace {

// Turns the selection settings into sample weights in two stages: weight_of reduces one
// source-receiver pair to a keep flag, window edges and taper lengths in seconds, and
// sample_weights evaluates that record at each time step. in_force decides whether weights apply,
// and describe words the same settings for reports, so the two must stay in step. weight_of never
// sees the samples, so the test for dead traces is separate.
constexpr double kPi = 3.14159265358979323846;

// Rising half cosine over a taper of length T, at time r from the edge.
double rise(double r, double T) { return 0.5 * (1.0 - std::cos(kPi * r / T)); }

// The weight of the sample at time t (s) inside a kept trace.
double weight_at(const trace_weight& w, double t) {
  // Both edges belong to the window: a sample exactly on an edge weighs 1 without a taper there
  // and 0 with one.
  if (t < w.t_on || t > w.t_off) return 0.0;
  double v = 1.0;
  if (w.taper_on > 0.0 && t - w.t_on < w.taper_on) v = rise(t - w.t_on, w.taper_on);
  // Where the two tapers overlap the smaller weight wins, so the curve stays continuous. In a 0.3
  // s window with 0.2 s tapers, the middle sample is 0.15 s from both edges and peaks at about
  // 0.85.
  if (w.taper_off > 0.0 && w.t_off - t < w.taper_off) v = std::min(v, rise(w.t_off - t, w.taper_off));
  return v;
}

}  // namespace

bool keys_given(const sr_param& sr) {
  return sr.offset_min_given || sr.offset_max_given || sr.mute_t0_given || sr.mute_v_given || sr.mute_len_given ||
         sr.mute_taper_given;
}

std::string given_keys(const sr_param& sr) {
  std::string out;
  const std::pair<const char*, bool> keys[] = {
      {"offset_min", sr.offset_min_given}, {"offset_max", sr.offset_max_given}, {"mute_t0", sr.mute_t0_given},
      {"mute_v", sr.mute_v_given},         {"mute_len", sr.mute_len_given},     {"mute_taper", sr.mute_taper_given}};
  for (const auto& [key, given] : keys)
    if (given) out += (out.empty() ? "" : ", ") + std::string(key);
  return out;
}

bool in_force(const entire_param& ep) {
  const sr_param& sr = ep.sr;
  // At least as many bundles as sources is the test for one source per bundle.
  return ep.op.FWI != 0 && !ep.op.SINU && sr.nbtot >= sr.ns &&
         (keys_given(sr) || sr.estimate_wavelet > 0 || sr.estimate_source_strength > 0);
}

std::string describe(const entire_param& ep) {
  if (!in_force(ep)) return {};
  const sr_param& sr = ep.sr;
  auto num = [](float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", static_cast<double>(v));
    return std::string(b);
  };
  std::vector<std::string> parts;
  if (sr.offset_min_given || sr.offset_max_given)
    parts.push_back("offsets " + (sr.offset_min_given ? num(sr.offset_min) : std::string("0")) + " to " +
                    (sr.offset_max_given ? num(sr.offset_max) : std::string("any")) + " (length unit)");
  if (sr.mute_t0_given || sr.mute_v_given)
    parts.push_back("top mute at " + num(sr.mute_t0_given ? sr.mute_t0 : 0.0f) + " s" +
                    (sr.mute_v_given ? " + |offset|/" + num(sr.mute_v) : std::string()) +
                    (lowpass::active() ? " + the filter's delay" : ""));
  if (sr.mute_len_given) parts.push_back("window of " + num(sr.mute_len) + " s");
  if (sr.mute_taper_given) parts.push_back("cosine tapers of " + num(sr.mute_taper) + " s");
  std::string text = "data selection: ";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
  // Each selection key adds a part above, so an empty list while in force means that at least one
  // of the estimates switched the weights on.
  if (parts.empty()) {
    const std::string estimates = sr.estimate_wavelet > 0 && sr.estimate_source_strength > 0
                                      ? "estimate_wavelet, estimate_source_strength"
                                      : (sr.estimate_wavelet > 0 ? "estimate_wavelet" : "estimate_source_strength");
    text += "every sample of the live traces (" + estimates + "); dead traces weigh 0";
  } else {
    text += "; dead traces weigh 0";
  }
  if (sr.estimate_source_strength > 0) text += ", and so do the sources whose strength cannot be estimated";
  return text;
}

trace_weight weight_of(const entire_param& ep, int isrc, int rj) {
  const sr_param& sr = ep.sr;
  trace_weight w;
  // Source and receiver numbers are 1-based; widening before the product keeps it from overflowing
  // int. With s1 = 10 and ds = 5, source 3 sits in column 20.
  const long long xs = sr.s1 + static_cast<long long>(isrc - 1) * sr.ds;
  const long long xr = sr.g1 + static_cast<long long>(rj - 1) * sr.dg;
  const double offset = static_cast<double>(std::llabs(xr - xs)) * static_cast<double>(ep.dm.dx);
  // Offsets are whole multiples of dx; a bound given as such a multiple keeps its trace
  // whatever the rounding of dx.
  const double tol = 1e-4 * static_cast<double>(ep.dm.dx);
  if (sr.offset_min_given && offset < static_cast<double>(sr.offset_min) - tol) w.keep = false;
  if (sr.offset_max_given && offset > static_cast<double>(sr.offset_max) + tol) w.keep = false;
  // A source whose strength estimate failed weighs 0 altogether.
  if (sr.strength_out.allocated() && sr.strength_out(isrc) != 0) w.keep = false;

  const bool top = sr.mute_t0_given || sr.mute_v_given;
  // A taper alone opens no window: the early return then leaves every sample of a kept trace at
  // weight 1.
  w.windowed = top || sr.mute_len_given;
  if (!w.windowed) return w;
  const double delay = lowpass::active() ? lowpass::delay() * static_cast<double>(ep.dm.dt) : 0.0;
  // With mute_t0 = 0.05, mute_v = 1500, offset 750 and no filter, the line is 0.55 s; mute_len =
  // 0.3 then ends the window at 0.85 s.
  const double line = (sr.mute_t0_given ? static_cast<double>(sr.mute_t0) : 0.0) +
                      (sr.mute_v_given ? offset / static_cast<double>(sr.mute_v) : 0.0) + delay;
  const double taper = sr.mute_taper_given ? static_cast<double>(sr.mute_taper) : 0.0;
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Infinite edges let weight_at treat an open side without a special case. The end still counts
  // from the line when there is no top mute.
  w.t_on = top ? line : -inf;
  w.t_off = sr.mute_len_given ? line + static_cast<double>(sr.mute_len) : inf;
  w.taper_on = top ? taper : 0.0;
  w.taper_off = sr.mute_len_given ? taper : 0.0;
  return w;
}

void sample_weights(const trace_weight& w, float* out, int nt, float dt) {
  const float fill = w.keep ? 1.0f : 0.0f;
  if (!w.keep || !w.windowed) {
    for (int i = 0; i < nt; ++i) out[i] = fill;
    return;
  }
  for (int i = 0; i < nt; ++i)
    out[i] = static_cast<float>(weight_at(w, static_cast<double>(i) * static_cast<double>(dt)));
}

// The comparison is exact, so a single nonzero sample, however small, makes a trace live; a trace
// of no samples counts as dead.
bool dead(const float* trace, int nt) {
  for (int i = 0; i < nt; ++i)
    if (trace[i] != 0.0f) return false;
  return true;
}

}  // namespace vornal::selection
