"""PyTorch glue: vornal's propagator as a differentiable function of the velocity model.

    import torch, vornal.autograd as va
    v = torch.tensor(v0, requires_grad=True)                    # (nz, nx) float32, m/s
    d = va.propagate(v, dx, dt, wavelet, sources, receivers)    # (n_shots, n_receivers, nt)
    loss = my_loss(d, observed)                                 # any loss written in torch
    loss.backward()                                             # v.grad = dloss/dv

The forward pass is vornal.forward and the backward pass vornal.backward (each shot propagated
again to save its boundary ring, then the adjoint source dloss/d(gathers) back-propagated).
The computation runs on the CPU in float32; tensors on another device are copied. Gradients
flow to the velocity model only (not to the wavelet or the positions). Importing this module
needs torch; `import vornal` alone never imports it.
"""

import torch

from . import backward as _backward
from . import forward as _forward

__all__ = ["Propagate", "propagate"]


def _numpy(t):
    return t.detach().to(device="cpu", dtype=torch.float32).contiguous().numpy()


class Propagate(torch.autograd.Function):
    """forward(v, args, options) = vornal.forward(v, *args, **options); backward = vornal.backward."""

    @staticmethod
    def forward(ctx, v, args, options):
        ctx.save_for_backward(v)
        ctx.args = args
        ctx.options = options
        return torch.from_numpy(_forward(_numpy(v), *args, **options)).to(device=v.device, dtype=v.dtype)

    @staticmethod
    def backward(ctx, grad_gathers):
        (v,) = ctx.saved_tensors
        g = _backward(_numpy(v), *ctx.args, _numpy(grad_gathers), wrt="velocity", **ctx.options)
        return torch.from_numpy(g).to(device=v.device, dtype=v.dtype), None, None


def propagate(v, dx, dt, wavelet, sources, receivers, **options):
    """The gathers of vornal.forward as a tensor that carries the gradient back to v.

    propagate(v, dx, dt, wavelet, sources, receivers, **options) -> (n_shots, n_receivers, nt)

    v is a (nz, nx) tensor of velocities (m/s); the other arguments and the options are those
    of vornal.forward (help(vornal.forward)); wavelet, sources and receivers may be numpy
    arrays, lists or tensors (no gradient flows to them).
    """
    def plain(x):
        return x.detach().cpu().numpy() if isinstance(x, torch.Tensor) else x

    args = (float(dx), float(dt), plain(wavelet), plain(sources), plain(receivers))
    return Propagate.apply(v, args, {k: plain(x) for k, x in options.items()})
