// The source wavelet estimated from the data (the formula: source/wavelet_fit.hpp): the
// inversion's estimate, which replaces the run's wavelet on every process, and the pieces the
// look at the fit shares with it.
#pragma once

#include <string>
#include <vector>

#include "driver/run_state.hpp"
#include "source/wavelet_fit.hpp"

namespace vornal {

// The inversion's estimate in the current model (iteration rs.iter): one forward modelling of
// every bundle, the estimate on rank 0, which writes it as <vel_out_file>B<nbundles>_<iter>
// _wavelet.bin and reports it in one line; then every process fires it (s, and sw and phw in
// frequency selection). A zero or non-finite estimate stops the run before anything is
// written. Collective.
void estimate_wavelet(run_state& rs);
// At set-up: the transform's plans and buffers of the time-domain estimate; returns the bytes
// of those and of the sums an estimate holds.
float wavelet_estimate_setup(const run_state& rs);

namespace wavelet {

// Bundles whose sums travel to rank 0 in one reduction.
inline constexpr int kSlots = 16;

// This process's sums, one set per bundle: num (2 nf values) then den (nf), nf the lines of
// the padded transform (time domain) or nw (frequency selection).
struct sums {
  int bi1 = 1, bi2 = 0, nf = 0;
  std::vector<double> part;
  double* num(int ib);
  double* den(int ib);
};
sums make_sums(const run_state& rs);
// Adds the modelled (g.c) and recorded (g.o) traces of bundle ib, as the misfit compares them
// (weighted by the data selection: objective::pairs_of), to its sums.
void add_traces(sums& s, int ib, objective::workspace& ws, const csg& g, const bund& b, const entire_param& ep);
// Models bundle ib in the current model and adds its traces, as the misfit sees them.
void add_bundle(run_state& rs, sums& s, int ib);
// The sums of bundles 1..nbtot of every process, added on rank 0 in bundle order into num and
// den (left empty elsewhere). Collective.
void reduce(const sums& s, int nbtot, std::vector<double>& num, std::vector<double>& den);

struct result {
  std::vector<float> s;         // the estimate, nt samples
  std::vector<float> sw, phw;   // frequency selection: its lines 1..nw
  wavelet_fit::comparison cmp;  // against the run's current wavelet
  std::string finding;          // why there is no estimate (empty: there is one)
};
// Rank 0: the estimate from the reduced sums and the run's current wavelet; `what` begins
// the finding.
result solve(const entire_param& ep, const std::vector<double>& num, const std::vector<double>& den,
             const std::string& what);
// "correlation with <against> 0.9876, amplitude ratio 1.0123, time shift of the correlation
// peak +0.0020 s".
std::string figures(const wavelet_fit::comparison& c, const std::string& against);

}  // namespace wavelet
}  // namespace vornal
