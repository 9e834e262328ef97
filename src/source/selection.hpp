// The data selection of one-source bundles: the weight of every recorded sample in the misfit,
// its adjoint source and the wavelet estimate. The recorded files are never changed.
//
// A trace weighs 0 when its offset |x receiver - x source| (length units) lies outside
// [offset_min, offset_max], or when its recorded samples are all zero (a dead trace).
// Otherwise, with a mute: the line t = mute_t0 + |offset|/mute_v (s) is the top mute, samples
// before it weigh 0; with mute_len, samples later than the line + mute_len weigh 0 (an
// early-arrival window); mute_taper seconds at each edge of the window rise from 0 to 1 as a
// half cosine, 0.5 (1 - cos(pi r / taper)), r the time from the edge; weight 1 between.
// Without mute_t0 the line starts at 0 s, without mute_v it is flat; without mute_t0 and
// mute_v there is no top edge (the window starts with the record). With frequency
// continuation (fmax) every event of the filtered traces comes the filter's delay later, and
// the mute lines with them.
//
// The misfit compares the weighted traces w c and w o, whatever its kind, and its adjoint
// source is w times the derivative with respect to w c (objective/objective.hpp); the recorded
// gathers are never changed. The selection needs one source per bundle: an encoded
// supergather mixes the traces of several sources (set-up refuses it).
#pragma once

#include <string>

#include "acquisition/records.hpp"
#include "config/params.hpp"

namespace vornal::selection {

// One of offset_min, offset_max, mute_t0, mute_v, mute_len, mute_taper is given.
bool keys_given(const sr_param& sr);
// The keys that are given, as "offset_max, mute_v" (for messages).
std::string given_keys(const sr_param& sr);
// The weights apply: an inversion with one source per bundle and time-domain data whose
// selection keys, estimate_wavelet or estimate_source_strength are given. Dead traces then
// weigh 0 too, and every trace of a source that the strength estimate weighs out
// (sr.strength_out).
bool in_force(const entire_param& ep);
// The selection in force, in one line for the reports: "data selection: offsets 0 to 500,
// top mute at 0.05 s + |offset|/1500, window of 0.3 s, tapers of 0.02 s; dead traces weigh
// 0"; empty when none is.
std::string describe(const entire_param& ep);

// The weights of the trace of source isrc at receiver rj, dead traces aside (a source weighed
// out by the strength estimate keeps none).
struct trace_weight {
  bool keep = true;        // false: every sample weighs 0 (offset outside the range)
  bool windowed = false;   // samples outside [t_on, t_off] weigh 0
  double t_on = 0.0;       // start of the window, s (time of sample it: (it - 1) dt)
  double t_off = 0.0;      // end of the window, s
  double taper_on = 0.0;   // length of the cosine taper after t_on, s (0: none)
  double taper_off = 0.0;  // length of the cosine taper before t_off, s
};
trace_weight weight_of(const entire_param& ep, int isrc, int rj);

// The weight of every sample of the trace: out(0..nt-1), exactly 0 outside the window (or for
// a trace dropped by its offset) and exactly 1 inside it away from the tapers.
void sample_weights(const trace_weight& w, float* out, int nt, float dt);

// True when trace(0..nt-1) is all zero.
bool dead(const float* trace, int nt);

}  // namespace vornal::selection
