"""The PyTorch glue: loss.backward() through vornal.autograd.propagate gives vornal.backward of
the loss's derivative by the gathers. Skipped when torch is not installed."""

import numpy as np
import pytest

torch = pytest.importorskip("torch", reason="torch is not installed: the PyTorch glue is not tested")

import vornal  # noqa: E402
import vornal.autograd as va  # noqa: E402


def test_loss_backward_is_vornal_backward_of_the_losss_derivative(problem):
    # Catches a Function whose backward is not forward's adjoint (wrong argument order, a
    # gradient taken with other options, or the gathers' derivative lost on the way).
    obs = torch.from_numpy(vornal.forward(*problem.args(problem.v0), **problem.opts))
    v = torch.tensor(problem.v, requires_grad=True)
    d = va.propagate(v, *problem.args()[1:], **problem.opts)
    loss = torch.sum(torch.log1p(((d - obs) / 0.1) ** 2))
    (dd,) = torch.autograd.grad(loss, d, retain_graph=True)
    loss.backward()
    expected = vornal.backward(*problem.args(), dd.numpy(), **problem.opts)
    assert v.grad.shape == v.shape and np.array_equal(v.grad.numpy(), expected)


def test_a_torch_optimiser_lowers_the_misfit(problem):
    # Adam moves every cell by about lr m/s a step: 0.5 m/s lowers this misfit at every step
    # (measured with the same updates in numpy), larger steps overshoot near the sources.
    obs = torch.from_numpy(vornal.forward(*problem.args(problem.v0), **problem.opts))
    v = torch.tensor(problem.v, requires_grad=True)
    opt = torch.optim.Adam([v], lr=0.5)
    losses = []
    for _ in range(5):
        opt.zero_grad()
        loss = torch.sum((va.propagate(v, *problem.args()[1:], **problem.opts) - obs) ** 2)
        loss.backward()
        opt.step()
        losses.append(float(loss))
    assert losses[-1] < 0.8 * losses[0]
