#!/usr/bin/python3
"""Pictures of vornal's files: models, gradients, shot gathers and error histories.

Run it with Debian's python3 (it needs python3-numpy and python3-matplotlib):

  /usr/bin/python3 tools/vornal_plot.py model  PAR FILE OUT.png [--title T] [--label L] [--signed]
                                                [--vmin V] [--vmax V] [--cmap C]
  /usr/bin/python3 tools/vornal_plot.py gather PAR FILE OUT.png [--title T] [--first-receiver J]
                                                [--shot N] [--clip PCT]
  /usr/bin/python3 tools/vornal_plot.py errors DATFILE [VELFILE] OUT.png [--log] [--title T]
  /usr/bin/python3 tools/vornal_plot.py models PAR OUT.png FILE1 TITLE1 [FILE2 TITLE2 ...]
                                                [--label L] [--title T]

PAR is the run's parameter file. It is read the way the program reads it: a key stands at column
1, one separator character follows it, the value runs to the end of the line (lines cut at 200
characters), the first matching line wins and only the first 250 lines count. Numbers and
logicals are the first blank-, comma- or slash-delimited word of the value.

Model files are raw float32 (native byte order), nx*nz values, z fastest (XFAST=F, the default)
or x fastest (XFAST=T); with FREESURF >= 2 the model has nz + FREESURF rows. Cell (ix, iz) is
drawn at x = (ix-1)*dx, depth (iz-1)*dx.

Gather files are raw float32, one trace after another, ceil(nt/FWD_sbsmp) samples per trace at
the interval dt*FWD_sbsmp; receiver j (counted from --first-receiver, default 1) stands at
column g1 + (j-1)*dg, that is x = (g1 + (j-1)*dg - 1)*dx.

History files are raw float32, one value per iteration, iteration 0 first.
"""

import argparse
import math
import os
import re
import sys

import numpy as np

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


class PlotError(Exception):
    pass


# ---------------------------------------------------------------- parameter file


def par_lookup(par, key):
    """Value field of the first of the first 250 lines that starts with key, or None."""
    try:
        with open(par, "r", encoding="latin-1") as f:
            for lineno, line in enumerate(f, start=1):
                if lineno > 250:
                    break
                rec = line.rstrip("\r\n")[:200]
                if rec[: len(key)] == key:
                    return rec[len(key) + 1 :].rstrip(" ")
    except OSError as e:
        raise PlotError(f"cannot read parameter file {par}: {e.strerror}")
    return None


def _first_word(value):
    m = re.match(r"[ ]*([^ ,/]*)", value)
    return m.group(1) if m else ""


def _par_number(par, key, default, convert, what):
    v = par_lookup(par, key)
    if v is None:
        if default is None:
            raise PlotError(f"{par}: key {key} not found")
        return default
    try:
        return convert(_first_word(v))
    except ValueError:
        raise PlotError(f"{par}: {key} needs {what}, found '{v}'")


def par_int(par, key, default=None):
    return _par_number(par, key, default, int, "an integer")


def par_real(par, key, default=None):
    return _par_number(par, key, default, lambda w: float(w.replace("d", "e").replace("D", "e")), "a number")


def par_logical(par, key, default):
    v = par_lookup(par, key)
    if v is None:
        return default
    w = _first_word(v).lstrip(".")
    if w[:1] in ("T", "t"):
        return True
    if w[:1] in ("F", "f"):
        return False
    raise PlotError(f"{par}: {key} needs T or F, found '{v}'")


class Grid:
    """Model grid of a parameter file: nx columns, nz rows (added free-surface rows included)."""

    def __init__(self, par):
        self.nx = par_int(par, "nx")
        self.nz = par_int(par, "nz")
        self.dx = par_real(par, "dx")
        self.xfast = par_logical(par, "XFAST", False)
        freesurf = par_int(par, "FREESURF", 0)
        if freesurf >= 2:
            self.nz += freesurf
        if self.nx < 1 or self.nz < 1 or not self.dx > 0:
            raise PlotError(f"{par}: nx={self.nx}, nz={self.nz}, dx={self.dx} do not make a grid")

    def extent(self):
        """imshow extent in metres, cell centres at (i-1)*dx, depth downwards."""
        h = 0.5 * self.dx
        return [-h, (self.nx - 1) * self.dx + h, (self.nz - 1) * self.dx + h, -h]


def read_floats(path, count=None):
    try:
        a = np.fromfile(path, dtype="<f4")
    except OSError as e:
        raise PlotError(f"cannot read {path}: {e.strerror}")
    if count is not None:
        if a.size < count:
            raise PlotError(f"{path}: {a.size} values, the grid needs {count}")
        a = a[:count]
    return a


def read_model(grid, path):
    """Model as an array [nz, nx] (depth rows, x along a row)."""
    a = read_floats(path, grid.nx * grid.nz)
    if grid.xfast:
        return a.reshape(grid.nz, grid.nx)
    return a.reshape(grid.nx, grid.nz).T


# ---------------------------------------------------------------- pictures


def _model_axes(ax, xlabel=True):
    if xlabel:
        ax.set_xlabel("distance x (m)")
    ax.set_ylabel("depth (m)")
    ax.set_aspect("equal")


def _signed_limits(values, pct=99.0):
    finite = np.abs(values[np.isfinite(values)])
    c = float(np.percentile(finite, pct)) if finite.size else 0.0
    return (-c, c) if c > 0 else (-1.0, 1.0)


def _panel_size(grid, width=8.0):
    """Width and height in inches of one model panel drawn with equal aspect."""
    aspect = grid.nz / grid.nx
    w = width if aspect <= 1.0 else max(3.0, width * 0.6 / aspect)
    return w, w * aspect


def _colorbar_beside(fig, ax, im, label):
    """Colour bar as tall as the axes it belongs to."""
    from mpl_toolkits.axes_grid1 import make_axes_locatable

    cax = make_axes_locatable(ax).append_axes("right", size="2.5%", pad=0.12)
    cb = fig.colorbar(im, cax=cax)
    cb.set_label(label)
    return cb


def plot_model(args):
    grid = Grid(args.par)
    m = read_model(grid, args.file)
    if args.signed:
        vmin, vmax = _signed_limits(m)
        cmap = args.cmap or "RdBu_r"
    else:
        vmin, vmax = float(np.nanmin(m)), float(np.nanmax(m))
        cmap = args.cmap or "viridis"
    if args.vmin is not None:
        vmin = args.vmin
    if args.vmax is not None:
        vmax = args.vmax
    w, h = _panel_size(grid)
    fig, ax = plt.subplots(figsize=(w + 1.8, h + 1.2))
    im = ax.imshow(m, extent=grid.extent(), cmap=cmap, vmin=vmin, vmax=vmax, interpolation="nearest")
    _model_axes(ax)
    ax.set_title(args.title or os.path.basename(args.file))
    _colorbar_beside(fig, ax, im, args.label)
    fig.savefig(args.out, dpi=120, bbox_inches="tight")
    plt.close(fig)


def plot_models(args):
    grid = Grid(args.par)
    pairs = args.pairs
    if len(pairs) < 2 or len(pairs) % 2:
        raise PlotError("models needs pairs of FILE TITLE")
    files, titles = pairs[0::2], pairs[1::2]
    ms = [read_model(grid, f) for f in files]
    vmin = min(float(np.nanmin(m)) for m in ms)
    vmax = max(float(np.nanmax(m)) for m in ms)
    n = len(ms)
    # Wide models read best one above the other, tall ones next to each other.
    wide = grid.nx >= 1.2 * grid.nz
    w, h = _panel_size(grid, width=8.0 if wide else 4.0)
    if wide:
        fig, axes = plt.subplots(n, 1, figsize=(w + 1.8, n * (h + 0.45) + 0.6), sharex=True, squeeze=False)
    else:
        fig, axes = plt.subplots(1, n, figsize=(n * (w + 0.5) + 1.8, h + 1.2), sharey=True, squeeze=False)
    axes = axes.ravel()
    for i, (ax, m, t) in enumerate(zip(axes, ms, titles)):
        im = ax.imshow(m, extent=grid.extent(), cmap="viridis", vmin=vmin, vmax=vmax, interpolation="nearest")
        _model_axes(ax, xlabel=(not wide) or i == n - 1)
        if not wide and i > 0:
            ax.set_ylabel("")
        ax.set_title(t)
    if args.title:
        fig.suptitle(args.title)
    fig.tight_layout()
    cb = fig.colorbar(im, ax=list(axes), fraction=0.03, pad=0.02, aspect=12 * n if wide else 20)
    cb.set_label(args.label)
    fig.savefig(args.out, dpi=120, bbox_inches="tight")
    plt.close(fig)


def plot_gather(args):
    par = args.par
    nt = par_int(par, "nt")
    dt = par_real(par, "dt")
    k = par_int(par, "FWD_sbsmp", 1)
    dx = par_real(par, "dx")
    g1 = par_int(par, "g1", 1)
    dg = par_int(par, "dg")
    if nt < 1 or not dt > 0 or k < 1:
        raise PlotError(f"{par}: nt={nt}, dt={dt}, FWD_sbsmp={k} do not make a time axis")
    ns_out = -(-nt // k)  # ceil(nt/k)
    a = read_floats(args.file)
    if a.size == 0:
        raise PlotError(f"{args.file} is empty")
    ntr = a.size // ns_out
    if ntr == 0 or ntr * ns_out != a.size:
        raise PlotError(f"{args.file}: {a.size} values is not a whole number of traces of {ns_out} samples")
    g = a.reshape(ntr, ns_out).T  # [sample, trace]
    j = args.first_receiver + np.arange(ntr)
    xr = (g1 + (j - 1) * dg - 1) * dx
    tmax = (ns_out - 1) * dt * k
    lo, hi = _signed_limits(g, args.clip)
    fig, ax = plt.subplots(figsize=(8, 7), constrained_layout=True)
    hx = 0.5 * abs(dg) * dx if ntr > 1 else 0.5 * dx
    ht = 0.5 * dt * k
    im = ax.imshow(g, extent=[xr[0] - hx if dg >= 0 else xr[0] + hx, xr[-1] + hx if dg >= 0 else xr[-1] - hx,
                              tmax + ht, -ht], aspect="auto", cmap="gray_r", vmin=lo, vmax=hi,
                   interpolation="nearest")
    shot = args.shot
    if shot is None:
        m = re.search(r"(\d+)\.[^./]*$", os.path.basename(args.file))
        shot = int(m.group(1)) if m else None
    title = args.title or os.path.basename(args.file)
    if shot is not None:
        s1 = par_int(par, "s1", 1)
        ds = par_lookup(par, "ds")
        if ds is not None:
            xs = (s1 + (shot - 1) * par_int(par, "ds") - 1) * dx
            ax.plot([xs], [0.0], marker="v", color="red", markersize=10, clip_on=False, zorder=5)
            if not args.title:
                title += f"  (shot {shot} at x = {xs:.0f} m)"
    ax.set_xlabel("receiver position x (m)")
    ax.set_ylabel("time (s)")
    ax.set_title(title, pad=14)
    cb = fig.colorbar(im, ax=ax, pad=0.02)
    cb.set_label(f"amplitude (clipped at the {args.clip:g}th percentile of |a|)")
    fig.savefig(args.out, dpi=120)
    plt.close(fig)


def plot_errors(args):
    files = args.files
    if len(files) not in (2, 3):
        raise PlotError("errors needs DATFILE [VELFILE] OUT.png")
    out = files[-1]
    curves = [(files[0], "data error")]
    if len(files) == 3:
        curves.append((files[1], "model error"))
    fig, ax = plt.subplots(figsize=(7, 4.5), constrained_layout=True)
    for path, label in curves:
        v = read_floats(path).astype(np.float64)
        if v.size == 0:
            raise PlotError(f"{path} is empty")
        it = np.arange(v.size)
        v0 = v[0]
        if np.isfinite(v0) and v0 != 0:
            ax.plot(it, v / v0, marker="o", label=f"{label} ({os.path.basename(path)}, first value {v0:.4g})")
        else:
            ax.plot(it, v, marker="o", label=f"{label} ({os.path.basename(path)}, not normalised)")
    ax.set_xlabel("iteration")
    ax.set_ylabel("error / error of iteration 0")
    if args.log:
        ax.set_yscale("log")
    n = max(len(read_floats(p)) for p, _ in curves)
    ax.set_xticks(range(0, n, max(1, math.ceil(n / 12))))
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    ax.set_title(args.title or "error history")
    fig.savefig(out, dpi=120)
    plt.close(fig)


# ---------------------------------------------------------------- command line


def main(argv=None):
    p = argparse.ArgumentParser(prog="vornal_plot.py", description=__doc__.split("\n")[0])
    sub = p.add_subparsers(dest="cmd", required=True)

    q = sub.add_parser("model", help="one model or gradient file")
    q.add_argument("par")
    q.add_argument("file")
    q.add_argument("out")
    q.add_argument("--title")
    q.add_argument("--label", default="velocity (m/s)")
    q.add_argument("--signed", action="store_true",
                   help="diverging colours symmetric about 0, clipped at the 99th percentile (gradients)")
    q.add_argument("--vmin", type=float)
    q.add_argument("--vmax", type=float)
    q.add_argument("--cmap")
    q.set_defaults(func=plot_model)

    q = sub.add_parser("gather", help="one shot gather written by forward modelling")
    q.add_argument("par")
    q.add_argument("file")
    q.add_argument("out")
    q.add_argument("--title")
    q.add_argument("--first-receiver", type=int, default=1, help="receiver number of the first trace")
    q.add_argument("--shot", type=int, help="source number (default: the digits ending the file name)")
    q.add_argument("--clip", type=float, default=99.0, help="clip percentile of |amplitude| (default 99)")
    q.set_defaults(func=plot_gather)

    q = sub.add_parser("errors", help="error histories against iteration")
    q.add_argument("files", nargs="+", metavar="DATFILE [VELFILE] OUT.png")
    q.add_argument("--log", action="store_true", help="logarithmic error axis")
    q.add_argument("--title")
    q.set_defaults(func=plot_errors)

    q = sub.add_parser("models", help="several models with a common colour scale")
    q.add_argument("par")
    q.add_argument("out")
    q.add_argument("pairs", nargs="+", metavar="FILE TITLE")
    q.add_argument("--label", default="velocity (m/s)")
    q.add_argument("--title")
    q.set_defaults(func=plot_models)

    args = p.parse_args(argv)
    try:
        args.func(args)
    except PlotError as e:
        print(f"vornal_plot.py {args.cmd}: {e}", file=sys.stderr)
        return 1
    print(f"vornal_plot.py {args.cmd}: wrote {args.out if hasattr(args, 'out') else args.files[-1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
