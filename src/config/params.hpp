// The run parameter records: every setting of a run, in four records.
//
// Before reading, every field is zero and every array absent; the input operations fill the
// fields from the parameter file (defaults where a key is missing), the derived set-up
// completes the rest. Names are texts of at most 100 characters, trailing blanks removed;
// "n/a" means not given (input absent, output off).
#pragma once

#include <cstdint>
#include <string>

#include "core/offvec.hpp"

namespace vornal {

// Operation switches (8-bit signed; 0 means off) and the optimizer's settings.
struct op_param {
  std::int8_t CGreset = 0;       // cycle length of the conjugate-gradient restarts
  std::int8_t CGresetBlock = 0;  // second reset control of the conjugate gradient
  std::int8_t FREESURF = 0;      // 0 absorbing top, 1 free surface, >=2 that many added rows
  std::int8_t FWI = 0;           // 1 inversion, 0 forward modelling
  std::int8_t MUTE = 0;          // 2: 2*nt steps, last nt recorded (with SINU); 3: derive mskWinLen1
  std::int8_t SINU = 0;          // frequency-selection encoding (derived)
  std::int8_t TOW = 0;           // 0 all receivers; else a window moving with the source; 2 symmetric
  std::int8_t PRECND = 0;        // gradient preconditioning: 2 illumination, 1 depth squared
  std::int8_t FWD_sbsmp = 0;     // time subsampling of written gathers
  std::int8_t Derr_mode = 0;     // 1 adaptive gain, else plain difference
  std::int8_t CPML = 0;          // absorbing boundary: 0 the damping layer, 1 the convolutional PML
  std::int8_t LSEARCH = 0;       // line search: 0 bracketing and Brent, 1 parabola from the slope first
  std::int8_t misfit = 0;        // the misfit kind named by the key misfit (misfit_code); 0: not given
  bool Derr_mode_given = false;  // Derr_mode stands in the parameter file
  std::int8_t optimizer = 0;     // the optimizer named by the key optimizer (optimizer_code); 0: not given
  std::int32_t lbfgs_memory = 0;  // pairs the L-BFGS memory holds at most
};

// The optimizers the key optimizer names, the code being the position in kOptimizerNames
// plus 1. Without the key (code 0) the conjugate gradient runs.
inline constexpr const char* kOptimizerNames[] = {"cg", "lbfgs"};
enum optimizer_code : std::int8_t {
  kOptimizerUnset = 0,
  kOptimizerCg = 1,
  kOptimizerLbfgs = 2,
};
inline bool uses_lbfgs(const op_param& op) { return op.optimizer == kOptimizerLbfgs; }

// The kinds the key misfit names (objective/objective.hpp), the code being the position in
// kMisfitNames plus 1. Without the key (code 0) Derr_mode decides: 1 the adaptive gain of the
// original measure, else the plain difference.
inline constexpr const char* kMisfitNames[] = {"difference", "gain", "correlation", "envelope"};
enum misfit_code : std::int8_t {
  kMisfitUnset = 0,
  kMisfitDifference = 1,
  kMisfitGain = 2,
  kMisfitCorrelation = 3,
  kMisfitEnvelope = 4,
};

// Grid and time axis.
struct dm_param {
  std::int32_t lx = 0;    // stencil half-width, cells (2: fourth order, else eighth order)
  std::int32_t npml = 0;  // absorbing-layer thickness, cells
  std::int32_t nz = 0;    // model rows (including rows added for FREESURF >= 2)
  std::int32_t nx = 0;    // model columns
  std::int32_t nt = 0;    // time samples
  std::int32_t z1 = 0, z2 = 0, z3 = 0, z4 = 0, z5 = 0, z6 = 0;  // row breakpoints
  std::int32_t x1 = 0, x2 = 0, x3 = 0, x4 = 0, x5 = 0, x6 = 0;  // column breakpoints
  float dx = 0.0f;    // grid spacing, length unit
  float dt = 0.0f;    // time step, s
  float vmax = 0.0f;  // largest velocity, length unit / s
  float vmin = 0.0f;  // smallest velocity
  // Gradient smoothing: standard deviations of the Gaussian along x and z, length unit; 0: none.
  float smooth_x = 0.0f;
  float smooth_z = 0.0f;
};

// Sources, receivers, frequencies and the source signal.
struct sr_param {
  std::int32_t nw = 0;     // frequencies of frequency-domain work
  std::int32_t nbtot = 0;  // total number of bundles
  std::int32_t ncb = 0;    // clans per bundle
  float w1 = 0.0f;         // first angular frequency, rad/s
  float dw = 0.0f;         // angular frequency step, rad/s
  float f0 = 0.0f;         // peak frequency of the wavelet, Hz
  std::int32_t s1 = 0, ds = 0, ns = 0, zs = 0;  // sources: first column, column step, count, row
  std::int32_t g1 = 0, dg = 0, ng = 0, zg = 0;  // receivers: first column, step, count, row
  std::int32_t slead = 0;        // column offset from a source to its receiver window
  std::int32_t saptr = 0;        // receivers in a source's window
  std::int32_t z_fix_v = 0;      // depth control of the gradient mute
  std::int32_t mskWinLen1 = 0;   // mute window length, samples (derived, reported)
  std::int32_t MaxSrcDelay = 0;  // largest random source delay, time steps (derived)
  OffVec<float> waterBtm;        // 1..nx: water-bottom row per column; absent or empty when unused
  OffVec<float> s;               // 1..nt: source wavelet
  OffVec<float> sw;              // 1..nw: amplitude spectrum of s (frequency selection only)
  OffVec<float> phw;             // 1..nw: phase spectrum of s, rad
  OffVec<float> trctmp;          // 1..nt: scratch trace
  float fmax = 0.0f;             // low-pass cut-off of frequency continuation, Hz; <= 0: none
  std::int32_t seed = 0;         // seed of the encoder draws, when seed_given
  bool seed_given = false;       // false: the generator is seeded from the clock
  std::int32_t estimate_wavelet = 0;  // k >= 1: the wavelet is estimated from the data every k iterations
  std::int32_t estimate_source_strength = 0;  // k >= 1: each source's strength estimated every k iterations
  // Each source's strength, multiplying its wavelet wherever it is injected (source_multi):
  // from source_strength_file, else 1, until an estimate replaces it. Absent when the run
  // takes neither key: every source then fires the wavelet as it is.
  OffVec<float> strength;  // 1..ns
  // 1 where a source weighs 0 in the misfit for the rest of the run (its strength estimate
  // failed within the data selection), else 0; absent with the strengths.
  OffVec<std::int32_t> strength_out;  // 1..ns
  std::int32_t encode_every = 0;      // k >= 1: new encoders every k iterations of an inversion
  // Data selection of one-source bundles (source/selection.hpp): offsets |x receiver - x
  // source| in length units, the top mute t0 + |offset|/v and the window after it in seconds,
  // the mute velocity in length units per second. Each value counts only when given.
  float offset_min = 0.0f, offset_max = 0.0f;
  float mute_t0 = 0.0f, mute_v = 0.0f, mute_len = 0.0f, mute_taper = 0.0f;
  bool offset_min_given = false, offset_max_given = false;
  bool mute_t0_given = false, mute_v_given = false, mute_len_given = false, mute_taper_given = false;
  // The stabiliser of the misfits gain, correlation and envelope: a fraction of the mean
  // simulated trace energy of the bundle (objective/objective.hpp); the key table's default
  // (0.01) when not given.
  float eps_misfit = 0.0f;
  bool eps_misfit_given = false;
};

// File names and I/O switches. The names marked (rank 0) are read and held on rank 0 only.
struct io_param {
  bool V_TRU_AVAIL = false;  // true model available for error reports (rank 0, inversion)
  bool XFAST = false;        // storage order of model files: true x fastest
  std::string vel_ini_file;  // starting model (rank 0)
  std::string vel_out_file;  // stem of per-iteration models (rank 0)
  std::string vel_tru_file;  // true model (rank 0)
  std::string vel_Err_file;  // model-error history (rank 0)
  std::string dat_Err_file;  // data-error history (rank 0)
  std::string grd_ite_file;  // stem of per-iteration gradients (rank 0)
  std::string csgin_file;    // stem of recorded gathers
  std::string csgout_file;   // stem of simulated gathers
  std::string trvlTim_file;  // travel-time file (read and reported only)
  std::string csgfile_ext;   // extension of gather files read
  std::string waterbottom_file;
  std::string srcwvlt_file;     // source wavelet; "n/a" selects the built-in one (rank 0)
  std::string freq_encod_file;  // frequency-encoding table
  // Strength of every source (raw float32, ns values); "n/a" (also before reading, so that
  // records made by hand take no strengths): none.
  std::string source_strength_file = "n/a";
};

struct entire_param {
  op_param op;
  dm_param dm;
  sr_param sr;
  io_param io;
};

// True when a name means "not given".
inline bool is_na(const std::string& name) { return name == "n/a"; }

// The strength of source isrc (1..ns): 1 when the run gives none.
inline float strength_of(const sr_param& sr, int isrc) { return sr.strength.allocated() ? sr.strength(isrc) : 1.0f; }

}  // namespace vornal
