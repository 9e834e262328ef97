// The program's help: usage, and every parameter key with its default and meaning. The
// defaults are those the readers themselves give to an empty parameter file.
#include <cstdio>
#include <string>

#include "config/mystring_mod.hpp"
#include "config/records_io.hpp"
#include "driver/run_state.hpp"

namespace vornal {

namespace {

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

}  // namespace

bool wants_help(int argc, char** argv) { return myparser::wants_help(myparser::args_t(argv + 1, argv + argc)); }

void print_usage() {
  entire_param d;
  const myparser::args_t none;
  input_op(d.op, "/dev/null", none);
  input_dm(d.dm, "/dev/null");
  input_sc(d.sr, "/dev/null", none);
  input_io(d.io, "/dev/null", none);
  std::int32_t maxIter = 0, extIter = 0;
  myparser::read_parfile("/dev/null", maxIter, extIter);
  auto i = [](long long v) { return std::to_string(v); };
  const op_param& o = d.op;
  const dm_param& m = d.dm;
  const sr_param& s = d.sr;
  const io_param& f = d.io;

  struct row {
    const char* key;
    std::string def;
    const char* meaning;
  };
  const row rows[] = {
      {"FWI", i(o.FWI), "1 inversion, 0 forward modelling (also on the command line)"},
      {"maxIter", i(maxIter), "number of the last inversion iteration"},
      {"extIter", i(extIter), "iterations done by the earlier run this one continues"},
      {"nx, nz", "none", "model columns and rows"},
      {"dx", "none", "grid spacing (length unit of the velocities)"},
      {"nt, dt", "none", "time samples and time step (s)"},
      {"FDhalfw", i(m.lx), "stencil half-width: 2 fourth order, 4 eighth order"},
      {"npml", i(m.npml), "absorbing-layer thickness, cells"},
      {"FREESURF", i(o.FREESURF), "0 absorbing top, 1 free surface, n>=2 n rows added on top (command line too)"},
      {"vmax, vmin", num(m.vmax) + ", " + num(m.vmin),
       "velocity bounds of the updates (length unit of dx per second); vmax scales the layer"},
      {"f0", "none", "peak frequency of the wavelet (Hz); int(f0) names the data directories"},
      {"ns, s1, ds, zs", "none, " + i(s.s1) + ", none, " + i(s.zs),
       "sources: count, first column, column step, row (cell indices from 1)"},
      {"ng, g1, dg, zg", "none, " + i(s.g1) + ", none, " + i(s.zg),
       "receivers: count, first column, column step, row (cell indices from 1)"},
      {"TOW", i(o.TOW), "0 all receivers; 1 a window moving with the source; 2 symmetric (command line too)"},
      {"slead, saptr", i(s.slead) + ", " + i(s.saptr), "receiver window: offset (columns) and length (receivers)"},
      {"nbundles", i(s.nbtot), "number of bundles of encoded sources (command line too)"},
      {"nclans_per_bundle", i(s.ncb), "clans per bundle (frequency selection: at least the sources per bundle)"},
      {"nw", i(s.nw), "frequency lines; <= 0: up to 2.5 f0"},
      {"MUTE", i(o.MUTE), "2: 2*nt steps, the last nt recorded (frequency selection)"},
      {"Derr_mode", i(o.Derr_mode), "without misfit: 1 adaptive gain per trace (its residual inexact), else the difference"},
      {"misfit", "n/a", "difference, gain, correlation or envelope (see README, Which misfit); n/a: Derr_mode decides"},
      {"eps_misfit", num(s.eps_misfit), "stabiliser of gain, correlation, envelope: fraction of the mean trace energy"},
      {"PRECND", i(o.PRECND), "2 illumination, 1 depth squared, 0 none (command line too)"},
      {"CGreset, CGresetBlock", i(o.CGreset) + ", " + i(o.CGresetBlock),
       "the conjugate gradient restarts every CGreset iterations; CGresetBlock only counts the restart cycles "
       "(modulo it) and changes no direction"},
      {"optimizer", "cg",
       "cg the preconditioned conjugate gradient; lbfgs limited-memory BFGS, the preconditioner its first inverse "
       "Hessian (see README, Which optimizer)"},
      {"lbfgs_memory", i(o.lbfgs_memory), "pairs of model and gradient changes the L-BFGS memory holds (>= 1)"},
      {"encode_every", i(s.encode_every),
       "k >= 1: new encoders every k iterations (and after a failed line search); 1 after every update"},
      {"z_fix_v", i(s.z_fix_v), ">= 1: the gradient cleared in model rows 1..z_fix_v (a row count, not a depth)"},
      {"FWD_sbsmp", i(o.FWD_sbsmp), "forward modelling writes every k-th sample"},
      {"XFAST", f.XFAST ? "T" : "F", "model files: T rows of x, F columns of z"},
      {"vel_ini_file", f.vel_ini_file, "starting model (or vel_file)"},
      {"vel_tru_file", f.vel_tru_file, "true model"},
      {"vel_out_file, grd_ite_file", f.vel_out_file, "stems of the per-iteration models and gradients"},
      {"dat_Err_file, vel_Err_file", f.dat_Err_file, "stems of the data- and model-error histories"},
      {"csgin_file, csgfile_ext", f.csgin_file + ", " + f.csgfile_ext, "recorded gathers: prefix and extension"},
      {"csgout_file", f.csgout_file, "prefix of the gathers written by forward modelling"},
      {"srcwvlt_file", f.srcwvlt_file, "source wavelet (raw float32); n/a: built-in"},
      {"waterbottom_file", f.waterbottom_file, "water-bottom row per column (text)"},
      {"freq_encod_file", f.freq_encod_file, "frequency-to-clan assignments (raw int32; command line too)"},
      {"fmax", num(s.fmax), "> 0: low-pass cut-off (Hz) of wavelet and recorded data (frequency continuation)"},
      {"seed", s.seed_given ? i(s.seed) : std::string("n/a"), "integer: repeatable encoder draws; n/a: from the clock"},
      {"CPML", i(o.CPML), "absorbing boundary: 0 damping layer, 1 convolutional PML (npml cells)"},
      {"LSEARCH", i(o.LSEARCH), "line search: 0 bracketing and Brent, 1 parabola from the gradient's slope first"},
      {"estimate_wavelet", i(s.estimate_wavelet), "k >= 1: the wavelet estimated from the data every k iterations"},
      {"estimate_source_strength", i(s.estimate_source_strength),
       "k >= 1: each source's strength estimated from the data every k iterations"},
      {"source_strength_file", f.source_strength_file,
       "strength of every source (raw float32, ns values), multiplying its wavelet"},
      {"offset_min, offset_max", "all offsets",
       "data selection (these and the mute keys need nbundles = ns): offsets |x receiver - x source| kept "
       "(length unit)"},
      {"mute_t0, mute_v", "no mute", "data selection: samples before t0 + |offset|/v weigh 0 (s, length unit/s)"},
      {"mute_len", "no window", "data selection: samples after t0 + |offset|/v + mute_len weigh 0 (s)"},
      {"mute_taper", "0", "data selection: cosine taper at each edge of the mute window (s)"},
      {"smooth_x, smooth_z", num(m.smooth_x) + ", " + num(m.smooth_z),
       "> 0: Gaussian smoothing of the preconditioned gradient, standard deviations along x, z (length unit)"},
  };
  std::printf(
      "vornal: two-dimensional acoustic full-waveform inversion with encoded supergathers\n\n"
      "usage: mpirun -np N vornal par=FILE [FWI=0|1] [TOW=n] [FREESURF=n] [PRECND=n] [nbundles=n]\n"
      "                                    [freq_encod_file=FILE]\n"
      "       mpirun -np N vornal --check par=FILE [...]   dry run: reads every input, makes every check of\n"
      "         set-up, prints the files read and written, each process's bundles and memory and the\n"
      "         number of propagations; writes nothing; exit status 0 when the run would start, 2 when\n"
      "         it would but the parameter file holds a line that names no key\n\n"
      "       mpirun -np N vornal --fit par=FILE [fit_model=FILE] [fit_sources=LIST] [overrides]\n"
      "         models the sources of LIST (default all; e.g. 1,5,12 or 3-8) alone in FILE (default the\n"
      "         run's last model), with the run's wavelet estimate for it when it estimates one (and its\n"
      "         strength estimate likewise), and writes <model>_mod<source>.bin, <model>_obs<source>.bin\n"
      "         (observed, as the misfit sees them) and <model>_res<source>.bin (observed - modelled)\n"
      "         beside the run's models, with the data error of every source, and the least-squares\n"
      "         wavelet of FILE against the recorded gathers, <model>_fit_wavelet.bin\n\n"
      "The parameter file holds one key=value per line, the key at column 1 (first match wins, the\n"
      "first 250 lines are read). The working directory needs log/. Keys and defaults:\n\n");
  for (const row& r : rows) std::printf("  %-27s %-17s %s\n", r.key, r.def.c_str(), r.meaning);
  std::fflush(stdout);
}

}  // namespace vornal
