// The driver's state for the whole run, and the run's start-up, modes and shutdown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/records.hpp"
#include "config/myparser.hpp"
#include "config/params.hpp"
#include "core/array.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/mypml.hpp"
#include "objective/objective.hpp"
#include "optim/lbfgs.hpp"
#include "optim/myoptim.hpp"
#include "optim/smoothing.hpp"
#include "source/encoding.hpp"

namespace vornal {

struct run_state {
  run_state() = default;
  run_state(const run_state&) = delete;
  run_state& operator=(const run_state&) = delete;

  myparser::args_t args;  // the program arguments
  std::string parfile;    // the parameter file's name (par=, default "parfile")
  std::string fnm;        // scratch for output file names
  double t_wall_end = 0.0;    // wall-clock time when forward modelling ends, s
  double t_wall_start = 0.0;  // wall-clock time at the end of set-up (rank 0), s
  float t_cpu = 0.0f;         // latest processor-time reading (rank 0), s
  float t_cpu_start = 0.0f;   // processor time at the start of the current phase (rank 0), s
  std::int32_t extIter = 0;   // iterations done by earlier runs
  std::int32_t maxIter = 0;   // number of the last iteration to run
  std::int32_t iter = 0;      // current inversion iteration
  vornal::pr pr;
  // The strength estimate (estimate_source_strength): this process's share of the sources, each
  // a bundle of its own; they are modelled into pr's gather arrays. Empty without it.
  vornal::pr alone;
  vornal::entire_param entire_param;

  // Models, x3..x4 by z3..z4 (dense).
  Array2 vel;       // current velocity: the model the propagator uses
  Array2 slow;      // reference slowness of the last accepted model
  Array2 precond;   // illumination / preconditioner (PRECND == 2), else 1 x 1
  Array2 vel_true;  // true model (V_TRU_AVAIL), else empty

  // Storage behind the five work views: 3 gradient slices and 2 direction slices on rank 0,
  // one of each elsewhere (where the views of a kind all name the same slice).
  std::vector<Array2> gbank;
  std::vector<Array2> dbank;
  Array2* grad_prev = nullptr;
  Array2* grad = nullptr;
  Array2* pgrad = nullptr;
  Array2* dir = nullptr;
  Array2* dir_prev = nullptr;
  // Smoothing of the preconditioned gradient (smooth_x, smooth_z; rank 0 of an inversion),
  // else not set up.
  myoptim::gradient_smoothing smoothing;

  // Propagator and absorbing layer.
  fdtd::fdtd_2d fd;
  fdtd::mypml pml;
  // The misfit's scratch (weights of the data selection, per-trace sums, bundle values).
  objective::workspace obj;

  // Persistent state of the run's operations.
  encoder_state enc;          // encoder draws (call counter, quasi-random table)
  myoptim::cg_state cg;       // conjugate-gradient cycle
  myoptim::lbfgs_state lbfgs;  // L-BFGS pairs (optimizer=lbfgs, rank 0 of an inversion)
  int perturb_IT = 1;         // calls of perturb_v so far + 1
  float XMIN = 0.1f;          // step of the latest line search
  int NCALLED = 0;            // initial steps computed (rank 0)
  float STP_PPRV = 0.0f;      // step remembered for the next initial step (rank 0)

  // Dry run (--check): set-up reads and checks everything but writes nothing, allocates no
  // wavefield and leaves the reports to check_run.
  bool dry_run = false;
  // The look at the fit (--fit): the set-up of an inversion whose results are not written.
  bool fit = false;
  double mem_bytes[4] = {};  // this process's gather, driver, absorbing-layer, wavefield bytes
};

// Start-up: MPI, parameters, derived set-up, layout, reports, arrays, models.
void init_all(run_state& rs, int* argc, char*** argv);
// Everything of init_all after the start of MPI, for the given program arguments.
void init_run(run_state& rs, const myparser::args_t& args);
// The two stages of init_run: the parameters as read, then everything derived from them.
void init_params(run_state& rs, const myparser::args_t& args);
void init_setup(run_state& rs);
// Releases everything, then ends MPI.
void kill_all(run_state& rs);

// The help: usage and every key with its default; with a key after the flag (--help nx) that
// key's row of the key table in full; with --help-markdown the documentation of the keys
// (docs/keys.md). wants_help: --help, -h, help or --help-markdown was given. print_usage
// returns the exit status: 1 for a key that is not one (its line names the key and the one
// probably meant), else 0.
bool wants_help(int argc, char** argv);
int print_usage(int argc, char** argv);

void forward(run_state& rs);      // forward-modelling mode
void main_update(run_state& rs);  // inversion mode

// The look at the fit (--fit): modelled and residual gathers of chosen sources in a model, and
// their data errors. wants_fit: --fit was given. fit_all starts MPI and runs it; kill_all ends.
bool wants_fit(int argc, char** argv);
void fit_all(run_state& rs, int* argc, char*** argv);
// The dry run after a dry-run set-up: reads the recorded gathers and the encoder inputs as the
// run would, then reports the files, the layout, the memory and the propagations (rank 0).
// Returns the exit status on every process: 0, or 2 when the parameter file holds lines that
// name no key.
int check_run(run_state& rs);
// Removes every argument --check from argv; true when there was one.
bool take_check_flag(int& argc, char** argv);

}  // namespace vornal
