// Checks of a run as a whole, made at set-up before the layout is built and before anything
// is written: each stops with one line naming the key, file or value at fault.
#pragma once

#include <string>

#include "acquisition/records.hpp"
#include "config/params.hpp"

namespace vornal {

// extIter must not be negative. Every process, alike.
void check_iteration_counts(int extIter);

// Checks of the completed parameters that every process makes alike (printed by rank 0): an
// inversion needs recorded gathers; receiver windows must hold receivers (a warning on rank 0
// when only some are empty).
void check_run_alike(const entire_param& ep);

// The files that every process reads during the run, checked whole by each at set-up; the
// processes agree and rank 0 prints the first finding. The quasi-random table of encoded
// bundles (`table_path`) is checked on the parameters as read, before the set-up work.
void check_quasi_table(const entire_param& ep, const std::string& table_path);
// The frequency-assignment file, every block the run will read (after the derived set-up,
// which fixes nw and the frequency-selection switch).
void check_freq_encod_file(const entire_param& ep, int maxIter, int extIter);

// The data selection of an inversion with one source per bundle must leave some recorded
// sample of some trace (offsets and mute window against the geometry and the record). Every
// process, alike.
void check_selection_leaves_data(const entire_param& ep);

// Dead traces (recorded traces that are all zero), looked for when the data selection is in
// force or the wavelet or the source strengths are estimated: each process reads the recorded gathers of its own
// bundles, and rank 0 reports the count and the first source and receiver once. With one
// source per bundle they weigh 0 (one report line); encoded bundles cannot leave them out,
// and a warning says so. Collective.
void report_dead_traces(pr& p, const entire_param& ep);

// Rank 0, which holds the model names: the run has a model to start from (vel_ini_file, or in
// forward modelling vel_tru_file), unless a continued run takes it from vel_out_file. The
// line names the key that is missing and a line of the parameter file that misspells it.
void check_model_keys(const entire_param& ep, const std::string& parfile, int extIter);

// Rank 0: the wavelet estimates of an inversion (estimate_wavelet) do not replace the run's
// srcwvlt_file, nor its strength estimates (estimate_source_strength) its source_strength_file.
void check_estimate_names(const entire_param& ep, int maxIter, int extIter);

// Rank 0: a recorded gather or model file longer than the run needs whose size is not a whole
// number of its records (traces of nt samples, 2 nw values in frequency selection; model
// columns of nz values, or rows of nx with XFAST) was made with other sizes and would be read
// scrambled: the run stops naming the file, its size and the sizes expected. A longer file of
// whole records (more receivers, a larger model) is read in its leading part (a warning says so).
void check_file_records(const entire_param& ep);

// Rank 0, which holds the result names: no two results of the run are written to one file,
// and no result overwrites the true model or the starting model.
void check_output_names(const entire_param& ep, int maxIter, int extIter);

}  // namespace vornal
