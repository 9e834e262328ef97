// Checks of a run as a whole, made at set-up before the layout is built and before anything
// is written: each stops with one line naming the key, file or value at fault.
#pragma once

#include <string>

#include "config/params.hpp"

namespace vornal {

// extIter must not be negative. Every process, alike.
void check_iteration_counts(int maxIter, int extIter);

// Checks of the completed parameters that every process makes alike (printed by rank 0): an
// inversion needs recorded gathers; receiver windows must hold receivers (a warning on rank 0
// when only some are empty).
void check_run_alike(const entire_param& ep);

// The files that every process reads during the run, checked whole by each before the set-up
// work: the quasi-random table of encoded bundles (`table_path`) and the frequency-assignment
// file, every block the run will read. The processes agree; rank 0 prints the first finding.
void check_run_files(const entire_param& ep, int maxIter, int extIter, const std::string& table_path);

// Rank 0, which holds the result names: no two results of the run are written to one file,
// and no result overwrites the true model or the starting model.
void check_output_names(const entire_param& ep, int maxIter, int extIter);

}  // namespace vornal
