#!/usr/bin/python3
"""The example's survey through the Python module: forward modelling of the 24 shots in the
true model, then a few iterations of gradient descent on the velocity in numpy, and a picture;
with torch installed, the same descent once more through autograd with a torch optimiser.

    /usr/bin/python3 examples/python/descent.py [OUT_DIR] [--iterations N] [--shots K] [--bundles B]

OUT_DIR (default run/python at the project root) receives the models (true.bin, start.bin,
x fastest) and the pictures descent.png (and descent_torch.png). The grid, the time axis and
the survey are those of examples/forward.par (240 x 100 cells of 10 m, 2000 steps of 1 ms, 24
sources and 236 receivers on row 2 of the model, 10 cells of the C-PML); the wavelet is the
program's built-in 10 Hz Ricker wavelet, for the recorded data and the descent alike. The
descent starts from the example's smooth starting model (the true slowness smoothed over about
a wavelength: build/make_example_models without --linear), which plain gradient descent can
improve at the full band; the program's own inversion (examples/run.sh) starts farther away,
from a 1-D model, and needs its frequency continuation for that.

--shots K models every K-th shot alone (fewer shots, quicker); --bundles B fires the shots in
B encoded supergathers whose random polarities and delays are drawn anew at every iteration,
as the program's time encoding does. It needs the build (bash tools/build.sh: the module in
build/python, build/make_example_models); VORNAL_BUILD_DIR names another build directory.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("VORNAL_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(BUILD / "python"))
import vornal  # noqa: E402


def par_values(path):
    """key -> value of a parameter file (a key at column 1, one separator, the first line wins)."""
    out = {}
    for line in pathlib.Path(path).read_text().splitlines():
        if line and not line.startswith("#") and "=" in line:
            k, v = line.split("=", 1)
            out.setdefault(k, v.strip())
    return out


def descend(misfit_and_gradient, v, iterations, vmin, vmax, mute_rows, redraw, say):
    """Gradient descent with a step that changes the velocity by at most `change` m/s, grown
    by half after a step that lowers the misfit and halved after one that does not. redraw:
    the misfit changes from iteration to iteration (new encoders), so every iteration measures
    its model afresh before it compares the trials with it."""
    change, history, model = 60.0, [], v.copy()
    J, g = misfit_and_gradient(model, 0)
    history.append(J)
    say(f"starting model: misfit {J:.4e}")
    for it in range(1, iterations + 1):
        if redraw:
            J, g = misfit_and_gradient(model, it)
        g[:mute_rows] = 0.0  # the rows of the sources and receivers, as z_fix_v = 3 clears them
        for _ in range(6):
            trial = np.clip(model - change / np.abs(g).max() * g, vmin, vmax).astype(np.float32)
            Jt, gt = misfit_and_gradient(trial, it)
            if Jt < J:
                say(f"iteration {it}: misfit {J:.4e} -> {Jt:.4e} (a step of {change:.1f} m/s at most)")
                model, J, g, change = trial, Jt, gt, 1.5 * change
                break
            change *= 0.5
        history.append(J)
    return model, history


def picture(path, title, grid, true, start, inverted, gather, history, t):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    nz, nx, dx = grid
    extent = (0, nx * dx / 1000, nz * dx / 1000, 0)
    fig, ax = plt.subplots(2, 3, figsize=(15, 6.5), constrained_layout=True)
    lo, hi = float(true.min()), float(true.max())
    for a, m, name in ((ax[0, 0], true, "true model"), (ax[0, 1], start, "starting model"),
                       (ax[0, 2], inverted, f"after {len(history) - 1} iterations")):
        im = a.imshow(m, extent=extent, vmin=lo, vmax=hi, cmap="viridis", aspect="auto")
        a.set_title(name)
        a.set_xlabel("x (km)")
        a.set_ylabel("depth (km)")
    fig.colorbar(im, ax=ax[0, 2], label="velocity (m/s)")
    lim = float(np.abs(inverted - start).max()) or 1.0
    d = ax[1, 0].imshow(inverted - start, extent=extent, cmap="RdBu_r", vmin=-lim, vmax=lim, aspect="auto")
    ax[1, 0].set_title("update: after - starting")
    fig.colorbar(d, ax=ax[1, 0], label="m/s")
    clip = np.percentile(np.abs(gather), 99)
    ax[1, 1].imshow(gather.T, extent=(0, gather.shape[0], t, 0), cmap="gray", vmin=-clip, vmax=clip, aspect="auto")
    ax[1, 1].set_title("recorded gather of the middle shot")
    ax[1, 1].set_xlabel("receiver")
    ax[1, 1].set_ylabel("time (s)")
    ax[1, 2].semilogy(range(len(history)), history, "o-")
    ax[1, 2].set_title("misfit")
    ax[1, 2].set_xlabel("iteration")
    fig.suptitle(title)
    fig.savefig(path, dpi=90)
    plt.close(fig)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out", nargs="?", default=str(ROOT / "run" / "python"))
    ap.add_argument("--iterations", type=int, default=5)
    ap.add_argument("--shots", type=int, default=1, help="model every K-th shot")
    ap.add_argument("--bundles", type=int, default=0, help="encoded supergathers (0: every shot alone)")
    a = ap.parse_args()
    out = pathlib.Path(a.out)
    out.mkdir(parents=True, exist_ok=True)

    p = par_values(ROOT / "examples" / "forward.par")
    nx, nz, nt = int(p["nx"]), int(p["nz"]), int(p["nt"])
    dx, dt, f0 = float(p["dx"]), float(p["dt"]), float(p["f0"])
    vmin, vmax = float(p["vmin"]), float(p["vmax"])
    subprocess.run([str(BUILD / "make_example_models"), "--nx", str(nx), "--nz", str(nz), "--dx", str(dx), "--true",
                    str(out / "true.bin"), "--start", str(out / "start.bin"), "--xfast"], check=True,
                   stdout=subprocess.DEVNULL)
    true = np.fromfile(out / "true.bin", np.float32).reshape(nz, nx)   # x fastest: [z, x]
    start = np.fromfile(out / "start.bin", np.float32).reshape(nz, nx)

    # The survey of forward.par, 0-based cells (z, x): the program's column s1 is x = s1 - 1.
    ns = int(p["ns"])
    sources = np.array([(int(p["zs"]) - 1, int(p["s1"]) - 1 + i * int(p["ds"])) for i in range(ns)])[::a.shots]
    receivers = np.array([(int(p["zg"]) - 1, int(p["g1"]) - 1 + j * int(p["dg"])) for j in range(int(p["ng"]))])
    w = vornal.ricker(f0, dt, nt)
    opts = dict(boundary="cpml", f0=f0, npml=int(p["npml"]), vmax=vmax)

    t0 = time.perf_counter()
    observed = vornal.forward(true, dx, dt, w, sources, receivers, **opts)
    print(f"forward modelling: {len(sources)} shots of {nt} steps on {nz} x {nx} cells in "
          f"{time.perf_counter() - t0:.1f} s -> gathers {observed.shape}")

    def encoders(it):
        if a.bundles == 0:
            return {}
        # New polarities and delays (up to half a period of f0) at every iteration; the
        # trials of one iteration share them, so that their misfits compare.
        r = np.random.default_rng([1, it])
        return dict(bundles=a.bundles, polarity=r.choice([-1, 1], len(sources)),
                    delay=r.integers(0, int(np.ceil(0.5 / dt / f0)) + 1, len(sources)))

    def misfit_and_gradient(v, it):
        return vornal.gradient(v, dx, dt, w, sources, receivers, observed, **opts, **encoders(it))

    t0 = time.perf_counter()
    inverted, history = descend(misfit_and_gradient, start, a.iterations, vmin, vmax, 3, a.bundles > 0, print)
    rms = lambda m: float(np.sqrt(np.mean((m - true) ** 2)))  # noqa: E731
    print(f"gradient descent: {a.iterations} iterations in {time.perf_counter() - t0:.1f} s; model error "
          f"(rms) {rms(start):.1f} -> {rms(inverted):.1f} m/s")
    mid = len(sources) // 2
    picture(out / "descent.png", "vornal from numpy: gradient descent on the example's model", (nz, nx, dx), true,
            start, inverted, observed[mid], history, nt * dt)
    print(f"picture: {out / 'descent.png'}")

    try:
        import torch
    except ImportError:
        print("torch is not installed: the descent through autograd with a torch optimiser is left out")
        return
    import vornal.autograd as va

    obs = torch.from_numpy(observed)
    v = torch.tensor(start, requires_grad=True)
    opt = torch.optim.Adam([v], lr=15.0)
    losses = []
    for it in range(a.iterations + 1):
        opt.zero_grad()
        loss = torch.sum((va.propagate(v, dx, dt, w, sources, receivers, **opts) - obs) ** 2)
        losses.append(float(loss))
        print(f"torch iteration {it}: misfit {losses[-1]:.4e}")
        if it == a.iterations:
            break
        loss.backward()
        v.grad[:3] = 0.0  # the rows of the sources and receivers
        opt.step()
        with torch.no_grad():
            v.clamp_(vmin, vmax)
    final = v.detach().numpy()
    print(f"torch (Adam): model error (rms) {rms(start):.1f} -> {rms(final):.1f} m/s")
    picture(out / "descent_torch.png", "vornal through torch.autograd: Adam on the example's model", (nz, nx, dx),
            true, start, final, observed[mid], losses, nt * dt)
    print(f"picture: {out / 'descent_torch.png'}")


if __name__ == "__main__":
    main()
