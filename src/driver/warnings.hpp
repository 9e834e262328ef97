// Warnings of start-up: conditions under which the run goes on as asked but probably not as
// meant. Each is one line on standard output, printed once by rank 0 and starting with
// "warning: ". Standard output, because the run's reports and its stop lines go there too: a
// batch log then shows the warning in its place among them, while standard error carries
// only the stop texts and the progress display.
//
// The checks are plain functions of what they inspect, each returning its line or nothing;
// startup_warnings gathers what they need and prints what they find.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/params.hpp"
#include "core/array.hpp"

namespace vornal {

struct run_state;

namespace warnings {

// Prints "warning: " + text on standard output (on the calling process) and flushes it.
void warn(const std::string& text);

// A fresh run (extIter = 0) of an inversion that will append to history files already
// holding values: the files and their counts of values.
std::optional<std::string> history_files(const entire_param& ep, std::int32_t extIter);

// An inversion whose parameter file gives both misfit and Derr_mode: Derr_mode is ignored.
std::optional<std::string> misfit_keys(const entire_param& ep);

// L-BFGS in an inversion whose misfit changes after every iteration (new encoders every
// update, or a wavelet estimate every iteration), where every iteration would search the
// preconditioned gradient; or whose wavelet estimates and draws of encoders clear the memory
// at different iterations.
std::optional<std::string> lbfgs_clears(const entire_param& ep);

// A starting model of an inversion with velocities outside [vmin, vmax]: the range found.
std::optional<std::string> model_range(const Array2& vel, const entire_param& ep);

// The highest frequency the wavelet carries, Hz: 2.5*f0 for the built-in Ricker wavelet; for
// a wavelet file, the frequency above which its amplitude spectrum stays below 1 % of its
// peak. Uses the FFT plans of length nt (main thread).
float wavelet_top_frequency(const entire_param& ep);

// Grid points per shortest wavelength that the stencil needs: 5 for the fourth-order stencil,
// 3.5 for the eighth-order one.
double points_needed(const dm_param& dm);

// Fewer grid points per shortest wavelength (vslow / fmax / dx) than points_needed: the
// value found and the largest dx that would satisfy it.
std::optional<std::string> dispersion(float vslow, float fmax, const dm_param& dm);

// A file the run reads, with the bytes it needs from it.
struct needed_file {
  std::string name;
  std::uintmax_t bytes = 0;
};

// The recorded gathers the run reads (inversion with csgin_file given), each with its bytes.
std::vector<needed_file> recorded_gathers(const entire_param& ep);

// The first of `files` that is longer than needed (missing files are left to the readers):
// its name, the bytes expected and found, the count of such files, and `consequence`.
// `kind` opens the line ("recorded gather").
std::optional<std::string> longer_files(const std::vector<needed_file>& files, const std::string& kind,
                                        const std::string& consequence);

// Processes whose CPU affinity holds fewer cores than the OpenMP threads they run: cores and
// threads by rank.
std::optional<std::string> shared_cores(const std::vector<std::int32_t>& cores,
                                        const std::vector<std::int32_t>& threads);

// Cores in this process's CPU affinity (0 when it cannot be read).
std::int32_t affinity_cores();

// All of the above for the run just set up: collective (every process calls it); rank 0
// prints. parfile: the parameter file's name.
void startup_warnings(run_state& rs, const std::string& parfile);

// The warnings of lines that name no key, printed again by rank 0 right before the first
// propagation, where a misspelt key (whose default is then in force) is not lost among the
// start-up reports.
void repeat_unknown_keys(const std::string& parfile);

}  // namespace warnings
}  // namespace vornal
