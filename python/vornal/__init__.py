"""vornal: the propagator, the misfits and the gradient of the vornal program over numpy arrays.

    import numpy as np, vornal
    v = np.full((100, 200), 2000.0, np.float32)                  # velocity [z, x], m/s
    w = vornal.ricker(10.0, 0.001, 1000)                         # wavelet: nt = 1000 samples at dt = 1 ms
    src, rec = [(2, 100)], [(1, x) for x in range(200)]          # cells (z, x), 0-based
    d = vornal.forward(v, 10.0, 0.001, w, src, rec)              # (n_shots, n_receivers, nt)
    J, g = vornal.gradient(0.98 * v, 10.0, 0.001, w, src, rec, d)  # misfit, dJ/dv (nz, nx)

Conventions:
  - arrays are indexed [z, x]: z the depth row counted downwards from 0, x the column; a cell
    (z, x) stands at depth z*dx and position x*dx;
  - a wavelet holds nt samples, sample n at time n*dt, and so does every trace;
  - gathers are (n_shots, n_receivers, nt);
  - float32 in and out (float64 and integers are accepted and converted);
  - lengths in metres (or any one length unit throughout), times in seconds, velocities in m/s.

The functions run the program's code (build/vornal) on the same problem, with the same bits.
They use the OpenMP threads of the process (OMP_NUM_THREADS) and release the interpreter's
lock while they compute; VORNAL_SIMD and VORNAL_TIME_BLOCK choose the vector unit and the time
blocking as they do for the program. vornal.autograd holds the PyTorch glue (it needs torch).
"""

import numpy as np

from . import _vornal

__all__ = ["forward", "gradient", "backward", "ricker", "cells", "last_call", "release"]

_OPTIONS_DOC = """
  order         int, 4 or 8         8          spatial order of the stencil
  boundary      str                 "damping"  absorbing boundary: "damping" (the damping layer) or
                                               "cpml" (the convolutional PML: absorbs at every angle;
                                               needs f0)
  npml          int                 25         cells of the absorbing layer on every side
  free_surface  bool                False      a free surface on top instead of the layer
  vmax          float, m/s          None       velocity that sizes the layer's damping (None: the
                                               model's largest)
  f0            float, Hz           None       peak frequency of the wavelet, which sets the C-PML's
                                               frequency shift
  bundles       int                 None       encoded supergathers: the sources split into this many
                                               runs of consecutive sources (the first ones one longer
                                               when they do not divide), each run fired together as
                                               one shot (None: every source its own shot)
  polarity      (n_sources,) int    None       +1 or -1 per source (None: all +1)
  delay         (n_sources,) int    None       delay of every source in time steps, >= 0 (None: 0)"""

_COMMON_DOC = """
  argument      shape / type        unit       meaning
  v             (nz, nx) float      m/s        velocity model, v[z, x]
  dx            float               m          grid spacing, the same along z and x
  dt            float               s          time step of the wavelet and the traces
  wavelet       (nt,) float                    source time function, sample n at time n*dt
  sources       (n_sources, 2) int             the cells (z, x) of the sources, in shot order, all
                                               on one row at one column step (>= 0)
  receivers     (n_receivers, 2) int           the cells (z, x) of the receivers, in trace order, all
                                               on one row at increasing columns, one step apart"""


def _floats(x, name, ndim, expected):
    a = np.asarray(x)
    if not (np.issubdtype(a.dtype, np.floating) or np.issubdtype(a.dtype, np.integer)):
        raise ValueError(f"{name} must hold real numbers, got dtype {a.dtype}")
    if a.ndim != ndim:
        raise ValueError(f"{name} must have the shape {expected}, got {a.shape}")
    return np.ascontiguousarray(a, dtype=np.float32)


def _cells(x, name):
    a = np.asarray(x)
    if a.ndim != 2 or a.shape[1] != 2:
        raise ValueError(f"{name} must have the shape (n_{name}, 2), one row (z, x) a cell, got {a.shape}")
    if np.issubdtype(a.dtype, np.floating):
        if not np.all(np.isfinite(a)) or not np.all(a == np.round(a)):
            raise ValueError(f"{name} must hold whole cell indices (z, x); vornal.cells() turns positions "
                             f"in length units into cells")
    elif not np.issubdtype(a.dtype, np.integer):
        raise ValueError(f"{name} must hold cell indices (z, x), got dtype {a.dtype}")
    if a.size and (a.min() < -2**31 or a.max() >= 2**31):
        raise ValueError(f"{name}: a cell index beyond any model")
    return np.ascontiguousarray(a, dtype=np.int32)


def _per_source(x, name, ns):
    if x is None:
        return []
    a = np.asarray(x)
    if a.shape != (ns,):
        raise ValueError(f"{name} must have the shape (n_sources,) = ({ns},), got {a.shape}")
    if not np.issubdtype(a.dtype, np.integer) and not np.all(a == np.round(a)):
        raise ValueError(f"{name} must hold whole numbers")
    return [int(k) for k in a]


def _options(ns, order, boundary, npml, free_surface, vmax, f0, bundles, polarity, delay):
    return {
        "order": int(order),
        "boundary": str(boundary),
        "npml": int(npml),
        "free_surface": bool(free_surface),
        "vmax": 0.0 if vmax is None else float(vmax),
        "f0": 0.0 if f0 is None else float(f0),
        "bundles": 0 if bundles is None else int(bundles),
        "polarity": _per_source(polarity, "polarity", ns),
        "delay": _per_source(delay, "delay", ns),
    }


def _problem(v, wavelet, sources, receivers):
    return (_floats(v, "v", 2, "(nz, nx)"), _floats(wavelet, "wavelet", 1, "(nt,)"), _cells(sources, "sources"),
            _cells(receivers, "receivers"))


def forward(v, dx, dt, wavelet, sources, receivers, *, order=8, boundary="damping", npml=25, free_surface=False,
            vmax=None, f0=None, bundles=None, polarity=None, delay=None):
    v, w, s, r = _problem(v, wavelet, sources, receivers)
    o = _options(len(s), order, boundary, npml, free_surface, vmax, f0, bundles, polarity, delay)
    return _vornal.forward(v, float(dx), float(dt), w, s, r, o)


forward.__doc__ = """The gathers that the sources make in the velocity model, recorded at the receivers.

forward(v, dx, dt, wavelet, sources, receivers, **options) -> gathers
""" + _COMMON_DOC + """

  option        type                default    meaning""" + _OPTIONS_DOC + """

Returns float32 (n_shots, n_receivers, nt): gathers[shot, receiver, n], the pressure at the
receiver at time n*dt (n_shots: n_sources, or bundles). Every shot starts from rest.
Raises ValueError naming the argument whose shape or value is wrong.
"""


def gradient(v, dx, dt, wavelet, sources, receivers, observed, *, misfit="difference", eps=0.01, wrt="velocity",
             order=8, boundary="damping", npml=25, free_surface=False, vmax=None, f0=None, bundles=None,
             polarity=None, delay=None):
    v, w, s, r = _problem(v, wavelet, sources, receivers)
    o = _options(len(s), order, boundary, npml, free_surface, vmax, f0, bundles, polarity, delay)
    d = _floats(observed, "observed", 3, "(n_sources, n_receivers, nt)")
    return _vornal.gradient(v, float(dx), float(dt), w, s, r, d, str(misfit), float(eps), str(wrt), o)


gradient.__doc__ = """The misfit of the model against recorded gathers, and its gradient.

gradient(v, dx, dt, wavelet, sources, receivers, observed, **options) -> (misfit, grad)

The gradient comes from the adjoint state: each shot's boundary ring is saved as it propagates
(64 MB for 1000 steps on a 1000 x 1000 grid, against 4.4 GB for the wavefield's history), and
the source wavefield is rebuilt backwards from it while the residual propagates back.
""" + _COMMON_DOC + """
  observed      (n_sources, n_receivers, nt) float   the recorded gather of every source alone
                                               (as forward makes them without bundles); with
                                               bundles they are encoded as the bundles fire

  option        type                default    meaning
  misfit        str                 "difference"   J, over the traces c (simulated) and o (recorded):
                                               "difference"   sum |c - o|^2
                                               "gain"         sum |a c - o|^2, a the best gain of each trace
                                               "correlation"  sum (1 - <c, o>/(|c| |o|)), amplitude-blind
                                               "envelope"     sum |E(c) - E(o)|^2 of the envelopes
                                               "gain_as_written"  the gain of the program's Derr_mode=1,
                                                              its gradient not the exact one
  eps           float               0.01       stabiliser of gain, correlation and envelope, in units
                                               of the mean simulated trace energy of a shot
  wrt           str                 "velocity" "velocity": grad = dJ/dv, in units of J per m/s;
                                               "slowness": grad = -(1/2) dJ/ds (s = 1/v) as the
                                               program's gradient file holds it, to the bit""" + _OPTIONS_DOC + """

Returns (misfit, grad): the misfit J over every shot (float) and float32 (nz, nx). Near the
sources and the receivers and within a few cells of the model's edges the gradient is that of
the discretised physics only approximately (their injection weights and the edge's stencil are
left out of the imaging).
Raises ValueError naming the argument whose shape or value is wrong.
"""


def backward(v, dx, dt, wavelet, sources, receivers, adjoint, *, wrt="velocity", order=8, boundary="damping",
             npml=25, free_surface=False, vmax=None, f0=None, bundles=None, polarity=None, delay=None):
    v, w, s, r = _problem(v, wavelet, sources, receivers)
    o = _options(len(s), order, boundary, npml, free_surface, vmax, f0, bundles, polarity, delay)
    a = _floats(adjoint, "adjoint", 3, "(n_shots, n_receivers, nt)")
    return _vornal.backward(v, float(dx), float(dt), w, s, r, a, str(wrt), o)


backward.__doc__ = """The gradient of any function L of the gathers: the adjoint of forward.

backward(v, dx, dt, wavelet, sources, receivers, adjoint, **options) -> grad

Given dL/d(gathers), the derivative of the user's own misfit L by every sample of every shot's
gather, it back-propagates it from the receivers and returns dL/dv. Each shot's forward
propagation runs again first, to save its boundary ring (forward keeps nothing between calls).
""" + _COMMON_DOC + """
  adjoint       (n_shots, n_receivers, nt) float   dL/d(gathers), shaped as forward returns them

  option        type                default    meaning
  wrt           str                 "velocity" "velocity": dL/dv, in units of L per m/s;
                                               "slowness": dL/ds, s = 1/v""" + _OPTIONS_DOC + """

Returns float32 (nz, nx). The options must be those of the forward call whose gathers L
measured.
Raises ValueError naming the argument whose shape or value is wrong.
"""


def ricker(f0, dt, nt):
    """The program's built-in wavelet: the Ricker wavelet of peak frequency f0.

    ricker(f0, dt, nt) -> wavelet

      argument  type    unit  meaning
      f0        float   Hz    peak frequency
      dt        float   s     time step
      nt        int           samples

    Returns float32 (nt,): sample n at time n*dt; the samples sum to zero and the peak comes
    about 1.23/f0 seconds after time 0 (the wavelet is cut to fit nt).
    """
    return _vornal.ricker(float(f0), float(dt), int(nt))


def cells(positions, dx, snap=0.0, what="positions"):
    """Positions in length units as cells, snapped as the SEG-Y converter snaps trace positions.

    cells(positions, dx, snap=0.0) -> (n, 2) int32 cells (z, x)

      argument   shape / type     unit  meaning
      positions  (n, 2) float     m     (depth z, position x) of every point, from the model's
                                        first cell (0, 0)
      dx         float            m     grid spacing
      snap       float            m     tolerance: a position within max(0.01*dx, snap) of a cell
                                        (z*dx, x*dx) is taken as that cell; snap < dx/2
      what       str                    what the positions are, for the message

    Raises ValueError naming a position that is at no cell within the tolerance, and its
    nearest cell.
    """
    p = np.asarray(positions, dtype=np.float64)
    if p.ndim != 2 or p.shape[1] != 2:
        raise ValueError(f"positions must have the shape (n, 2), one row (z, x) a point, got {p.shape}")
    return _vornal.cells(np.ascontiguousarray(p[:, 0]), np.ascontiguousarray(p[:, 1]), float(dx), float(snap),
                         str(what))


def last_call():
    """Seconds of the latest call on this thread: {"total": ..., "propagation": ...}.

    total: the whole call within the library; propagation: the shots' propagations in it
    (forward, misfit, back-propagation). What lies between is the library's own cost.
    """
    total, propagation = _vornal.last_call()
    return {"total": total, "propagation": propagation}


def release():
    """Frees the propagator's arrays that the library keeps from one call to the next (they are
    kept while the grid, nt and the options stay the same)."""
    _vornal.release()
