"""Shapes, conversions and errors of the module's functions, its positions, and the interpreter's
lock while it computes."""

import threading
import time

import numpy as np
import pytest

import vornal
from conftest import NT, NX, NZ


def test_results_have_the_documented_shapes_and_dtype(problem):
    d = vornal.forward(*problem.args(), **problem.opts)
    assert d.shape == (3, 44, NT) and d.dtype == np.float32 and d.flags.c_contiguous
    assert np.abs(d).max() > 0
    # Two bundles of encoded sources: the first holds sources 0 and 1, the second source 2.
    e = vornal.forward(*problem.args(), bundles=2, polarity=[1, -1, 1], delay=[0, 5, 0], **problem.opts)
    assert e.shape == (2, 44, NT)
    assert np.array_equal(e[1], d[2])
    J, g = vornal.gradient(*problem.args(problem.v0), d, **problem.opts)
    assert isinstance(J, float) and J > 0 and g.shape == (NZ, NX) and g.dtype == np.float32
    b = vornal.backward(*problem.args(), np.ones_like(d), **problem.opts)
    assert b.shape == (NZ, NX) and b.dtype == np.float32


def test_float64_and_strided_arrays_give_the_same_bits(problem):
    # Catches a conversion that rounds twice or reads a strided array as if it were dense.
    d32 = vornal.forward(*problem.args(), **problem.opts)
    wide = np.zeros((NZ, 2 * NX), np.float64)
    wide[:, ::2] = problem.v
    args = (wide[:, ::2], 10, 0.001, problem.w.astype(np.float64), problem.sources.tolist(), problem.receivers)
    assert np.array_equal(vornal.forward(*args, **problem.opts), d32)


def _call(problem, **spoil):
    """forward (or, with observed or adjoint, gradient or backward) with one argument spoilt."""
    a = dict(v=problem.v, dx=10.0, dt=0.001, wavelet=problem.w, sources=problem.sources, receivers=problem.receivers)
    a.update({k: v for k, v in spoil.items() if k in a})
    opts = dict(problem.opts, **{k: v for k, v in spoil.items() if k not in a and k not in ("observed", "adjoint")})
    args = [a[k] for k in ("v", "dx", "dt", "wavelet", "sources", "receivers")]
    if "observed" in spoil:
        return vornal.gradient(*args, spoil["observed"], **opts)
    if "adjoint" in spoil:
        return vornal.backward(*args, spoil["adjoint"], **opts)
    return vornal.forward(*args, **opts)


BAD = [
    (dict(v=np.ones(10)), "v must have the shape (nz, nx), got (10,)"),
    (dict(v=np.ones((NZ, NX), complex)), "v must hold real numbers"),
    (dict(wavelet=np.ones((2, NT))), "wavelet must have the shape (nt,), got (2, 300)"),
    (dict(sources=[[3, 7, 1]]), "sources must have the shape (n_sources, 2)"),
    (dict(sources=[[3.5, 7]]), "sources must hold whole cell indices (z, x)"),
    (dict(receivers=[(2, x) for x in range(40, 50)]), "receiver 8 stands at (z, x) = (2, 48), outside the model"),
    (dict(observed=np.zeros((3, 44, NT - 1))), "observed must have the shape (n_sources, n_receivers, nt)"),
    (dict(adjoint=np.zeros((2, 44, NT))), "adjoint must have the shape (n_shots, n_receivers, nt)"),
    (dict(adjoint=np.zeros((3, 44))), "adjoint must have the shape (n_shots, n_receivers, nt), got (3, 44)"),
    (dict(order=6), "bad value for order: 6 (must be 4 or 8)"),
    (dict(boundary="pml"), "boundary must be 'damping' or 'cpml', got 'pml'"),
    (dict(boundary="cpml"), "the C-PML needs the peak frequency"),
    (dict(polarity=[1, 1]), "polarity must have the shape (n_sources,) = (3,), got (2,)"),
    (dict(delay=[0, -1, 0]), "delay -1 of source 1: must be 0 or more"),
    (dict(bundles=4), "bad value for bundles: 4 (must lie in 1..3"),
    (dict(dt=0.004), "unstable time step: v*dt/dx"),
]


@pytest.mark.parametrize("spoil, message", BAD, ids=[m[:40] for _, m in BAD])
def test_bad_arguments_raise_value_errors_that_name_them(problem, spoil, message):
    with pytest.raises(ValueError) as e:
        _call(problem, **spoil)
    assert message in str(e.value)


def test_bad_misfit_and_wrt_are_named(problem):
    d = np.zeros((3, 44, NT), np.float32)
    with pytest.raises(ValueError, match="misfit must be 'difference', 'gain'"):
        vornal.gradient(*problem.args(), d, misfit="l1", **problem.opts)
    with pytest.raises(ValueError, match="wrt must be 'velocity' or 'slowness', got 'v'"):
        vornal.backward(*problem.args(), d, wrt="v", **problem.opts)
    d[1, 5, 7] = np.nan
    with pytest.raises(ValueError, match=r"observed holds a non-finite value \(nan\) at source 1, receiver 5, sample 7"):
        vornal.gradient(*problem.args(), d, **problem.opts)


def test_positions_snap_to_cells_within_the_tolerance():
    assert vornal.cells([(20.05, 249.95), (0, 0)], 10.0).tolist() == [[2, 25], [0, 0]]
    assert vornal.cells([(29.8, 30)], 10.0, snap=0.3).tolist() == [[3, 3]]
    with pytest.raises(ValueError, match=r"sources 0 at \(z, x\) = \(29.8, 30\) is at no cell within 0.1 "
                                         r"\(the nearest is \(3, 3\)"):
        vornal.cells([(29.8, 30)], 10.0, what="sources")


def test_the_interpreters_lock_is_released_while_computing(problem):
    # Catches a binding that computes holding the lock: the main thread then makes no progress
    # until the call returns.
    v = np.full((200, 300), 2000.0, np.float32)
    w = vornal.ricker(10.0, 0.001, 1500)
    done = threading.Event()
    worker = threading.Thread(target=lambda: (vornal.forward(v, 10.0, 0.001, w, [(2, 150)], [(1, 5)]), done.set()))
    worker.start()
    time.sleep(0.01)
    spins = 0
    while not done.is_set() and spins < 10 ** 6:
        spins += 1
    worker.join()
    assert spins > 1000, "the main thread did not run while forward computed"


def test_ricker_is_the_programs_wavelet():
    w = vornal.ricker(10.0, 0.001, 2000)
    assert w.shape == (2000,) and w.dtype == np.float32
    assert int(np.argmax(w)) == 124 and np.all(w[249:] == 0) and abs(float(w.sum())) < 1e-5
