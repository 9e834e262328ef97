// vornal as a library: the propagator, the misfits and the gradient of the program, called
// with arrays. No parameter file, no MPI, no files: the caller hands in a model, where the
// sources and receivers stand, a wavelet and options, and gets gathers, a misfit and its
// gradient back. The program (build/vornal) runs the same code for the same problem, and the
// results are the same to the bit.
//
// Conventions (those of numpy, whose module `vornal` wraps this header):
//   - a model is nz rows (depth z, downwards) of nx columns (x), stored row after row:
//     v[z * nx + x], numpy's array v[z, x] of shape (nz, nx);
//   - a cell (z, x) is 0-based and stands at depth z * dx and position x * dx;
//   - a wavelet holds nt samples, sample n at time n * dt (n = 0..nt-1), and so does every
//     trace;
//   - gathers are shots x receivers x nt, samples fastest: g[(shot * nr + receiver) * nt + n],
//     numpy's (n_shots, n_receivers, nt).
// Units: velocities in length units per second, dx in the same length unit (metres, say), dt
// in seconds.
//
// Threads: the OpenMP threads of the process (OMP_NUM_THREADS), the vector unit and the time
// blocking as the program chooses them (VORNAL_SIMD, VORNAL_TIME_BLOCK), read at every call.
// Calls from several threads run one after the other. Each call sets the floating-point unit
// to flush denormals to zero, as the program runs, and restores it before returning.
//
// Errors: every failure throws vornal::api::error with the one line that says what is wrong,
// as the program prints it; a model too large for the memory throws std::bad_alloc.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vornal::api {

class error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A velocity model on a square grid. The velocities are a view of the caller's array, which
// must outlive the call (a std::vector<float> converts to it).
struct model {
  int nx = 0;                // columns
  int nz = 0;                // rows
  float dx = 0.0f;           // grid spacing in both directions, length unit
  std::span<const float> v;  // nz * nx velocities, length unit/s, v[z * nx + x]
};

// A cell of the model, 0-based: row z (depth), column x.
struct cell {
  int z = 0;
  int x = 0;
};

// Where the sources fire and the receivers record. The propagator fires a line of sources and
// records a line of receivers: the sources stand on one row at one column step (0 or more),
// the receivers on one row at one step of at least 1 column, in the order given.
struct acquisition {
  std::vector<cell> sources;    // in the order of the shots
  std::vector<cell> receivers;  // in the order of the traces
};

// Positions (z, x) in length units, as cells: a position within max(0.01 dx, snap) of a cell
// (z dx, x dx) is taken as that cell, as the SEG-Y converter (vornal_segy --snap) snaps trace
// coordinates; any other is an error naming it and its nearest cell. snap: a tolerance in
// length units, below dx/2. `what` names the positions in the message ("sources").
std::vector<cell> cells_at(std::span<const double> z, std::span<const double> x, float dx, double snap = 0.0,
                           const std::string& what = "positions");

// The source time function every source emits.
struct wavelet {
  float dt = 0.0f;       // time step, s
  std::vector<float> s;  // nt samples, sample n at time n * dt; nt is the length of every trace
};

// The program's built-in wavelet: the Ricker wavelet of peak frequency f0 (Hz), its samples
// made to sum to zero, peaking about 1.23/f0 seconds after time 0.
wavelet ricker(float f0, float dt, int nt);

enum class boundary {
  damping,  // the damping layer (the program's CPML = 0)
  cpml,     // the convolutional PML (CPML = 1), which absorbs at every angle
};

// How the propagation runs, and which sources fire together. The defaults are the program's.
struct options {
  int order = 8;                                    // spatial order of the stencil: 4 or 8 (FDhalfw 2 or 4)
  api::boundary boundary = api::boundary::damping;  // the absorbing boundary
  int npml = 25;                                    // cells of the absorbing layer on every side
  bool free_surface = false;                        // a free surface on top instead of the layer (FREESURF = 1)
  float vmax = 0.0f;                                // velocity that sizes the layer's damping; 0: the model's largest
  float f0 = 0.0f;                                  // peak frequency, Hz, that sets the C-PML's frequency shift
  // Encoded supergathers: the sources split into `bundles` runs of consecutive sources (the first
  // ones one longer when they do not divide), each fired together, source i with polarity[i]
  // (+1 or -1) and delayed by delay[i] time steps; the recorded gathers of a bundle are encoded
  // the same way. 0: every source its own shot, unencoded.
  int bundles = 0;
  std::vector<int> polarity;  // one per source, or empty: all +1
  std::vector<int> delay;     // one per source, time steps >= 0, or empty: all 0
};

// Gathers of every shot (every source, or every bundle of encoded sources).
struct gathers {
  int shots = 0;
  int receivers = 0;
  int nt = 0;
  std::vector<float> data;  // shots * receivers * nt, data[(shot * receivers + receiver) * nt + n]
};

// The gathers that the sources make in the model, recorded at the receivers.
gathers forward(const model& m, const acquisition& a, const wavelet& w, const options& o = {});

// The misfits of the program (the key misfit and Derr_mode): J compares every simulated trace c
// with its recorded trace o.
enum class misfit_kind {
  difference,       // sum |c - o|^2
  gain,             // sum |a c - o|^2, a the best gain of each trace, and its exact derivative
  correlation,      // sum (1 - <c, o> / (|c| |o|)), insensitive to each trace's amplitude
  envelope,         // sum |E(c) - E(o)|^2 of the envelopes
  gain_as_written,  // the gain of Derr_mode = 1, its residual injected without the gain's factor
};

struct misfit {
  misfit_kind kind = misfit_kind::difference;
  float eps = 0.01f;  // stabiliser of gain, correlation and envelope: a fraction of the mean simulated trace energy
};

enum class gradient_of {
  velocity,  // dJ/dv, length unit/s: the derivative of the misfit by every cell's velocity
  slowness,  // as the program's gradient file holds it: -(1/2) dJ/ds, s = 1/v
};

struct misfit_gradient {
  double misfit = 0.0;   // J over every shot
  std::vector<float> g;  // nz * nx, as the model
};

// The misfit of the model against the recorded gathers of every source and its gradient,
// through the adjoint state: the boundary ring of every shot is saved as it propagates, and the
// source wavefield is rebuilt backwards from it. observed: sources * receivers * nt, the gather
// of every source alone, as forward gives them without encoding (with bundles they are encoded
// as the bundles fire).
misfit_gradient gradient(const model& m, const acquisition& a, const wavelet& w, std::span<const float> observed,
                         const misfit& k = {}, gradient_of wrt = gradient_of::velocity, const options& o = {});

// The gradient of any function L of the gathers, given its derivative by every sample of
// every shot's gather: adjoint = dL/d(gathers), shots * receivers * nt as forward returns them.
// Returns dL/dv (velocity) or dL/ds (slowness), the true derivatives (the program's -(1/2)
// convention is gradient's alone). The forward propagation is run again for every shot, to
// save its boundary ring.
std::vector<float> backward(const model& m, const acquisition& a, const wavelet& w, std::span<const float> adjoint,
                            gradient_of wrt = gradient_of::velocity, const options& o = {});

// The latest call's wall-clock seconds on its thread: all of it, and the propagations within
// it (forward, misfit and back-propagation of the shots). What lies between is the library's
// own cost: checks, set-up, copies.
struct call_seconds {
  double total = 0.0;
  double propagation = 0.0;
};
call_seconds last_call();

// The propagator's arrays are kept from one call to the next while the grid, nt and the
// options stay the same; this releases them.
void release();

}  // namespace vornal::api
