// The strength of every source estimated from the data (estimate_source_strength): each source
// is modelled alone in the current model, with the strength in use, and its strength becomes
// that times the least-squares scale of its modelled gather against its recorded one, as the
// misfit compares them (objective::scale_of: over the traces and samples the data selection
// keeps, with the stabiliser of gain),
//
//   h_s := h_s <c_s, o_s> / (|c_s|^2 + eps),   eps = eps_misfit |c_s|^2 / n_s,
//
// n_s the traces of the gather. The recorded data are never scaled; the strengths multiply
// each source's wavelet wherever it is injected. Every source has one owner, and its sums
// reach rank 0 in a slot of their own, so the estimate does not depend on the number of
// processes or threads.
#pragma once

#include <string>

#include "driver/run_state.hpp"

namespace vornal {

// At set-up of an inversion that estimates the strengths: this process's share of the sources,
// each a bundle of its own (rs.alone), and gather arrays wide enough for every one of them.
// Returns the bytes added.
float strength_estimate_setup(run_state& rs);

// The estimate in the current model (iteration rs.iter): one propagation per source, spread
// over the processes like one-source bundles; on rank 0 the new strengths, written as
// <vel_out_file>B<nbundles>_<iter>_strength.bin (ns float32) and reported in one line; then
// every process fires them. A strength that comes out not finite or not positive (no energy,
// a dead shot) stops the run with a line naming the source before anything is written; with
// the data selection in force (one source per bundle) that source weighs 0 in the misfit for
// the rest of the run instead, with a warning that says why, and keeps its strength. A source
// without receivers (an empty window) records nothing and keeps its strength. Collective.
void estimate_source_strength(run_state& rs);

// The name of the estimate made in the model of iteration k: <vel_out_file>B<n>_<k>_strength.bin.
std::string strength_file_name(const io_param& io, int k);

}  // namespace vornal
