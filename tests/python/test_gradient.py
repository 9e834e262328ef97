"""Finite-difference checks of the module's gradients: gradient's dJ/dv for the misfits it
computes, and backward's dL/dv for a misfit of the user's own, along smooth perturbations of
the velocity (not the gradient's own direction).

Tolerance 3 %: the imaging leaves out the injection weights v^2 dt^2 at the sources and
receivers and uses the five-point Laplacian near the model's edge, and the absorbing layer is
not differentiated, so the gradient of the discretised physics is approximate at that level;
the perturbations keep away from those cells. Steps of 2 % of the velocity with the
fourth-order difference stand well above the single-precision rounding of the misfit."""

import numpy as np
import pytest

import vornal
from conftest import bump

DIRECTIONS = [(20, 24, 5, 40.0), (26, 14, 4, -40.0), (24, 34, 4, 40.0)]  # (z, x, width, m/s)


def derivative(f, v, dv, h=1.0):
    """d/da f(v + a dv) at a = 0, fourth-order central difference over steps h."""
    def at(a):
        return f((v + a * dv).astype(np.float32))
    return (8 * (at(h) - at(-h)) - (at(2 * h) - at(-2 * h))) / (12 * h)


@pytest.mark.parametrize("misfit", ["difference", "gain", "correlation", "envelope"])
def test_gradient_is_the_derivative_of_its_misfit(problem, misfit):
    # Catches a wrong sign, scale or time pairing of the adjoint, or a wrong conversion to dJ/dv.
    obs = 3.0 * vornal.forward(*problem.args(problem.v0), **problem.opts)
    J, g = vornal.gradient(*problem.args(), obs, misfit=misfit, **problem.opts)

    def misfit_of(v):
        return vornal.gradient(*problem.args(v), obs, misfit=misfit, **problem.opts)[0]

    for cz, cx, width, amp in DIRECTIONS:
        dv = bump(cz, cx, width, amp)
        predicted = float(np.sum(g.astype(np.float64) * dv))
        assert derivative(misfit_of, problem.v, dv) == pytest.approx(predicted, rel=0.03)


def test_backward_is_the_derivative_of_a_users_own_misfit(problem):
    # The Cauchy misfit L = sum log(1 + ((d - o)/s)^2), which the module does not know: its
    # derivative dL/dd goes in as the adjoint source. Catches an adjoint that is not forward's
    # (wrong time pairing or receiver weights) or a wrong factor between backward and gradient.
    obs = vornal.forward(*problem.args(problem.v0), **problem.opts)
    s = 0.2 * float(np.abs(obs).max())

    def L(d):
        return float(np.sum(np.log1p(((d.astype(np.float64) - obs) / s) ** 2)))

    d = vornal.forward(*problem.args(), **problem.opts)
    r = (d.astype(np.float64) - obs) / s
    adjoint = (2 * r / s / (1 + r ** 2)).astype(np.float32)
    g = vornal.backward(*problem.args(), adjoint, **problem.opts)
    gs = vornal.backward(*problem.args(), adjoint, wrt="slowness", **problem.opts)
    for cz, cx, width, amp in DIRECTIONS:
        dv = bump(cz, cx, width, amp)
        fd = derivative(lambda v: L(vornal.forward(*problem.args(v), **problem.opts)), problem.v, dv)
        assert fd == pytest.approx(float(np.sum(g.astype(np.float64) * dv)), rel=0.03)
        # dL/ds = -v^2 dL/dv
        assert np.allclose(gs, -problem.v.astype(np.float64) ** 2 * g, rtol=1e-5, atol=1e-6 * np.abs(gs).max())


def test_encoded_bundles_have_the_gradient_of_their_misfit(problem):
    # Recorded gathers encoded as the bundle fires them: catches an encoding of the data that
    # differs from the firing (the misfit would then not vanish at the true model).
    enc = dict(bundles=1, polarity=[1, -1, 1], delay=[0, 17, 6], **problem.opts)
    obs = vornal.forward(*problem.args(problem.v0), **problem.opts)
    J, g = vornal.gradient(*problem.args(), obs, **enc)
    # At the true model the supergather is the encoded data up to single-precision rounding.
    assert vornal.gradient(*problem.args(problem.v0), obs, **enc)[0] < 1e-10 * float(np.sum(obs.astype(float) ** 2))
    dv = bump(20, 24, 5, 40.0)
    fd = derivative(lambda v: vornal.gradient(*problem.args(v), obs, **enc)[0], problem.v, dv)
    assert fd == pytest.approx(float(np.sum(g.astype(np.float64) * dv)), rel=0.03)
