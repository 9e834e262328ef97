#!/usr/bin/python3
"""Pictures of vornal's files: models, gradients, shot gathers and error histories.

Run it with Debian's python3 (it needs python3-numpy and python3-matplotlib):

  /usr/bin/python3 tools/vornal_plot.py model  PAR FILE OUT.png [--title T] [--label L] [--signed]
                                                [--vmin V] [--vmax V] [--cmap C] [--scale-with FILE]...
  /usr/bin/python3 tools/vornal_plot.py gradient PAR FILE OUT.png [--title T]
  /usr/bin/python3 tools/vornal_plot.py diff   PAR FILE REFERENCE OUT.png [--title T] [--label L]
  /usr/bin/python3 tools/vornal_plot.py gather PAR FILE OUT.png [--title T] [--first-receiver J]
                                                [--shot N] [--clip PCT] [--gain t2|agc] [--agc-window S]
  /usr/bin/python3 tools/vornal_plot.py residual PAR OBSERVED RESIDUAL OUT.png [gather options]
                                                (OBSERVED: the fit's <model>_obs<source>.bin, the observed
                                                gather as the misfit sees it; draws the mute lines and offset
                                                bounds of the data selection)
  /usr/bin/python3 tools/vornal_plot.py traces PAR OBSERVED MODELLED OUT.png [--receivers J,...] [--count N]
                                                [--first-receiver J] [--shot N] [--gain t2|agc] [--agc-window S]
  /usr/bin/python3 tools/vornal_plot.py errors DATFILE [VELFILE] OUT.png [--log] [--title T] [--stages FILE]
  /usr/bin/python3 tools/vornal_plot.py models PAR OUT.png FILE1 TITLE1 [FILE2 TITLE2 ...]
                                                [--label L] [--title T]
  /usr/bin/python3 tools/vornal_plot.py wavelets PAR OUT.png FILE1 LABEL1 [FILE2 LABEL2 ...]
                                                [--tmax S] [--title T]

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

History files are raw float32, one value per iteration, iteration 0 first. The stage record of
tools/stages.sh (PARFILE.stages) holds one line "<stage> <fmax> <first iteration>" per stage;
lines starting with # are remarks.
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


def model_limits(models):
    """Colour limits (lo, hi) common to several models: their joint finite range."""
    finite = [m[np.isfinite(m)] for m in models]
    finite = [f for f in finite if f.size]
    if not finite:
        return 0.0, 1.0
    return min(float(f.min()) for f in finite), max(float(f.max()) for f in finite)


def plot_model(args):
    grid = Grid(args.par)
    m = read_model(grid, args.file)
    if args.signed:
        vmin, vmax = _signed_limits(np.concatenate([m.ravel()] + [read_model(grid, f).ravel() for f in args.scale_with]))
        cmap = args.cmap or "RdBu_r"
    else:
        # Pictures that are compared (true, starting, inverted model) share one colour scale.
        vmin, vmax = model_limits([m] + [read_model(grid, f) for f in args.scale_with])
        cmap = args.cmap or "viridis"
    if args.vmin is not None:
        vmin = args.vmin
    if args.vmax is not None:
        vmax = args.vmax
    _draw_model(grid, m, args.out, args.title or os.path.basename(args.file), args.label, cmap, vmin, vmax)
    return vmin, vmax


def _draw_model(grid, m, out, title, label, cmap, vmin, vmax):
    w, h = _panel_size(grid)
    fig, ax = plt.subplots(figsize=(w + 1.8, h + 1.2))
    im = ax.imshow(m, extent=grid.extent(), cmap=cmap, vmin=vmin, vmax=vmax, interpolation="nearest")
    _model_axes(ax)
    ax.set_title(title)
    _colorbar_beside(fig, ax, im, label)
    fig.savefig(out, dpi=120, bbox_inches="tight")
    plt.close(fig)


GRADIENT_LABEL = "gradient: -1/2 d(misfit)/d(slowness)\n> 0: the update slows the model"


def plot_gradient(args):
    """A gradient file: signed colours symmetric about 0, and a colour bar that says what it is."""
    grid = Grid(args.par)
    m = read_model(grid, args.file)
    lo, hi = _signed_limits(m)
    _draw_model(grid, m, args.out, args.title or os.path.basename(args.file), GRADIENT_LABEL, "RdBu_r", lo, hi)
    return lo, hi


def plot_diff(args):
    """FILE - REFERENCE (inverted - true), signed, symmetric about 0."""
    grid = Grid(args.par)
    d = read_model(grid, args.file).astype(np.float64) - read_model(grid, args.reference)
    lo, hi = _signed_limits(d)
    rms = float(np.sqrt(np.mean(d[np.isfinite(d)] ** 2))) if np.isfinite(d).any() else float("nan")
    title = args.title or f"{os.path.basename(args.file)} - {os.path.basename(args.reference)}"
    _draw_model(grid, d, args.out, f"{title}  (rms {rms:.4g})", args.label, "RdBu_r", lo, hi)
    return lo, hi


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


class Gather:
    """A time-domain gather file: g[sample, trace], its time axis and receiver positions."""

    def __init__(self, par, path, first_receiver=1):
        nt = par_int(par, "nt")
        self.dt = par_real(par, "dt")
        self.k = par_int(par, "FWD_sbsmp", 1)
        dx = par_real(par, "dx")
        g1 = par_int(par, "g1", 1)
        self.dg = par_int(par, "dg")
        if nt < 1 or not self.dt > 0 or self.k < 1:
            raise PlotError(f"{par}: nt={nt}, dt={self.dt}, FWD_sbsmp={self.k} do not make a time axis")
        ns_out = -(-nt // self.k)  # ceil(nt/k)
        a = read_floats(path)
        if a.size == 0:
            raise PlotError(f"{path} is empty")
        ntr = a.size // ns_out
        if ntr == 0 or ntr * ns_out != a.size:
            raise PlotError(f"{path}: {a.size} values is not a whole number of traces of {ns_out} samples")
        self.path = path
        self.dx = dx
        self.g = a.reshape(ntr, ns_out).T  # [sample, trace]
        self.receivers = first_receiver + np.arange(ntr)
        self.x = (g1 + (self.receivers - 1) * self.dg - 1) * dx
        self.t = np.arange(ns_out) * self.dt * self.k

    def same_shape(self, other):
        if other.g.shape != self.g.shape:
            raise PlotError(f"{other.path} holds {other.g.shape[1]} traces of {other.g.shape[0]} samples, "
                            f"{self.path} {self.g.shape[1]} of {self.g.shape[0]}")


def gain_weights(g, t, kind, window):
    """Display gain of a gather g[sample, trace]: weights of the same shape.

    t2: t^2 (spherical spreading and absorption, roughly); agc: 1 / RMS amplitude in a moving
    window of `window` seconds centred on each sample, per trace. The weights are computed from
    the gather given and applied to every gather that is compared with it, so that observed,
    modelled and residual keep one scale.
    """
    if kind in (None, "none"):
        return np.ones_like(g, dtype=np.float64)
    if kind == "t2":
        return np.broadcast_to((t.astype(np.float64) ** 2)[:, None], g.shape).copy()
    if kind == "agc":
        if not window > 0:
            raise PlotError(f"--agc-window {window:g}: the AGC window must be a positive number of seconds")
        dt = t[1] - t[0] if t.size > 1 else 1.0
        n = max(1, int(round(window / dt)))
        e = np.cumsum(np.vstack([np.zeros((1, g.shape[1])), g.astype(np.float64) ** 2]), axis=0)
        i = np.arange(g.shape[0])
        lo = np.clip(i - n // 2, 0, g.shape[0])
        hi = np.clip(i - n // 2 + n, 0, g.shape[0])
        rms = np.sqrt((e[hi] - e[lo]) / (hi - lo)[:, None])
        floor = 1e-6 * float(rms.max()) if rms.size and rms.max() > 0 else 1.0
        return 1.0 / np.maximum(rms, floor)
    raise PlotError(f"unknown gain {kind} (t2 or agc)")


def _gain_text(args):
    if args.gain == "t2":
        return ", gain t^2"
    if args.gain == "agc":
        return f", AGC {args.agc_window:g} s"
    return ""


def _shot_of(args, path):
    if args.shot is not None:
        return args.shot
    m = re.search(r"(\d+)\.[^./]*$", os.path.basename(path))
    return int(m.group(1)) if m else None


def _source_x(par, shot, dx):
    if shot is None or par_lookup(par, "ds") is None:
        return None
    return (par_int(par, "s1", 1) + (shot - 1) * par_int(par, "ds") - 1) * dx


def _filter_delay(par, dt):
    """Delay of the low-pass filter of frequency continuation (fmax > 0), seconds; 0 without it.

    The program's filter is a Kaiser-windowed sinc of half-length L = ceil(ceil((A - 7.95) /
    (2.285 dw)) / 2) samples, A = -20 log10(0.005) dB, dw = 2 pi 0.6 fmax dt, delayed by L."""
    fmax = par_real(par, "fmax", 0.0)
    if not fmax > 0:
        return 0.0
    a = -20.0 * math.log10(0.005)
    dw = 2.0 * math.pi * (1.3 - 0.7) * fmax * dt
    return math.ceil(math.ceil((a - 7.95) / (2.285 * dw)) / 2.0) * dt


class Selection:
    """The data selection of a parameter file (offset_min, offset_max, mute_t0, mute_v, mute_len,
    mute_taper), for a gather of source position xs: per trace whether it is kept and its mute
    window t_on..t_off (the program's rules, with the filter's delay under fmax)."""

    KEYS = ("offset_min", "offset_max", "mute_t0", "mute_v", "mute_len", "mute_taper")

    def __init__(self, par, gt, xs):
        self.given = {k: par_real(par, k) for k in self.KEYS if par_lookup(par, k) is not None}
        self.active = bool(self.given) and xs is not None
        if not self.active:
            return
        off = np.abs(gt.x - xs)
        tol = 1e-4 * gt.dx
        self.keep = np.ones(off.shape, dtype=bool)
        if "offset_min" in self.given:
            self.keep &= off >= self.given["offset_min"] - tol
        if "offset_max" in self.given:
            self.keep &= off <= self.given["offset_max"] + tol
        self.top = "mute_t0" in self.given or "mute_v" in self.given
        self.window = self.top or "mute_len" in self.given
        line = self.given.get("mute_t0", 0.0) + _filter_delay(par, gt.dt) + (
            off / self.given["mute_v"] if "mute_v" in self.given else 0.0 * off)
        self.t_on = line if self.top else None
        self.t_off = line + self.given["mute_len"] if "mute_len" in self.given else None
        self.xs = xs

    def weights(self, gt):
        """Weights of the samples of the gather gt[sample, trace] (dead traces aside)."""
        w = np.broadcast_to(self.keep[None, :], gt.g.shape).astype(np.float64)
        if not self.window:
            return w
        t = gt.t[:, None]
        taper = self.given.get("mute_taper", 0.0)
        on = self.t_on[None, :] if self.top else np.full((1, gt.g.shape[1]), -np.inf)
        off = self.t_off[None, :] if self.t_off is not None else np.full((1, gt.g.shape[1]), np.inf)
        v = np.where((t < on) | (t > off), 0.0, 1.0)
        if taper > 0:
            for r in (t - on if self.top else None, off - t if self.t_off is not None else None):
                if r is not None:
                    rise = np.where(r < taper, 0.5 * (1.0 - np.cos(np.pi * np.clip(r, 0, taper) / taper)), 1.0)
                    v = np.minimum(v, rise)
        return w * v

    def draw(self, ax, gt):
        """The mute lines over the traces kept, and the offset bounds as vertical lines."""
        xl, yl = ax.get_xlim(), ax.get_ylim()
        kept = np.where(self.keep, gt.x, np.nan)
        for t, label in ((self.t_on, "top mute"), (self.t_off, "end of the window")):
            if t is not None:
                ax.plot(kept, t, color="tab:orange", lw=1.2, ls="--", label=label)
        for key in ("offset_min", "offset_max"):
            if key in self.given:
                for x in (self.xs - self.given[key], self.xs + self.given[key]):
                    if gt.x.min() <= x <= gt.x.max():
                        ax.axvline(x, color="tab:blue", lw=1.0, ls=":")
        ax.set_xlim(xl)
        ax.set_ylim(yl)


def _draw_gather(ax, gt, g, lo, hi):
    ntr = g.shape[1]
    hx = 0.5 * abs(gt.dg) * gt.dx if ntr > 1 else 0.5 * gt.dx
    ht = 0.5 * gt.dt * gt.k
    x0, x1 = gt.x[0], gt.x[-1]
    ext = [x0 - hx if gt.dg >= 0 else x0 + hx, x1 + hx if gt.dg >= 0 else x1 - hx, gt.t[-1] + ht, -ht]
    im = ax.imshow(g, extent=ext, aspect="auto", cmap="gray_r", vmin=lo, vmax=hi, interpolation="nearest")
    ax.set_xlabel("receiver position x (m)")
    return im


def plot_gather(args):
    gt = Gather(args.par, args.file, args.first_receiver)
    g = gt.g * gain_weights(gt.g, gt.t, args.gain, args.agc_window)
    lo, hi = _signed_limits(g, args.clip)
    fig, ax = plt.subplots(figsize=(8, 7), constrained_layout=True)
    im = _draw_gather(ax, gt, g, lo, hi)
    shot = _shot_of(args, args.file)
    title = args.title or os.path.basename(args.file)
    xs = _source_x(args.par, shot, gt.dx)
    if xs is not None:
        ax.plot([xs], [0.0], marker="v", color="red", markersize=10, clip_on=False, zorder=5)
        if not args.title:
            title += f"  (shot {shot} at x = {xs:.0f} m)"
    ax.set_ylabel("time (s)")
    ax.set_title(title, pad=14)
    cb = fig.colorbar(im, ax=ax, pad=0.02)
    cb.set_label(f"amplitude{_gain_text(args)} (clipped at the {args.clip:g}th percentile of |a|)")
    fig.savefig(args.out, dpi=120)
    plt.close(fig)
    return lo, hi


def plot_residual(args):
    """The residual gather beside the observed one, at the observed gather's scale and gain."""
    obs = Gather(args.par, args.observed, args.first_receiver)
    res = Gather(args.par, args.residual, args.first_receiver)
    obs.same_shape(res)
    w = gain_weights(obs.g, obs.t, args.gain, args.agc_window)
    go, gr = obs.g * w, res.g * w
    lo, hi = _signed_limits(go, args.clip)
    shot = _shot_of(args, args.observed)
    xs = _source_x(args.par, shot, obs.dx)
    # The fit writes the observed gather as the misfit sees it (<model>_obs<source>.bin:
    # filtered by fmax, weighted by the data selection), and the residual is that minus the
    # modelled one: their relative L2 is the one the fit prints. A recorded file as it was
    # read from disk is weighted here as the misfit weighs it (dead traces 0), but it is not
    # filtered: with fmax its events come before the mute lines, which are drawn with the
    # filter's delay.
    sel = Selection(args.par, obs, xs)
    as_seen = re.search(r"_obs\d+\.bin$", args.observed) is not None
    wo = obs.g.astype(np.float64)
    if not as_seen:
        if sel.active:
            wo = wo * sel.weights(obs) * np.any(obs.g != 0, axis=0)[None, :]
        if par_real(args.par, "fmax", 0.0) > 0:
            print(f"vornal_plot: {args.observed} is the recorded gather unfiltered, while the misfit sees it filtered "
                  f"by fmax; give the fit's <model>_obs<source>.bin to see what the misfit compares", file=sys.stderr)
    e_obs = float(np.sum(wo ** 2))
    rel = (float(np.sum(res.g.astype(np.float64) ** 2)) / e_obs) ** 0.5 if e_obs > 0 else float("nan")
    fig, axes = plt.subplots(1, 2, figsize=(13, 7), sharey=True, constrained_layout=True)
    what_res = "residual (observed - modelled" + (", weighted by the data selection" if sel.active else "") + ")"
    what_obs = "observed, as the misfit sees them" if as_seen else "observed"
    for ax, g, what in ((axes[0], go, what_obs), (axes[1], gr, f"{what_res}, relative L2 {rel:.4g}")):
        im = _draw_gather(ax, obs, g, lo, hi)
        ax.set_title(what, pad=14)
        if xs is not None:
            ax.plot([xs], [0.0], marker="v", color="red", markersize=10, clip_on=False, zorder=5)
        if sel.active:
            sel.draw(ax, obs)
    if sel.active and (sel.t_on is not None or sel.t_off is not None):
        axes[0].legend(loc="lower left", fontsize=8)
    axes[0].set_ylabel("time (s)")
    title = args.title or (f"shot {shot}" if shot is not None else os.path.basename(args.observed))
    fig.suptitle(title + "  (one colour scale)")
    cb = fig.colorbar(im, ax=list(axes), pad=0.02)
    cb.set_label(f"amplitude{_gain_text(args)} (clipped at the {args.clip:g}th percentile of the observed |a|)")
    fig.savefig(args.out, dpi=120)
    plt.close(fig)
    args.relative_l2 = rel
    return lo, hi


def pick_traces(receivers, wanted, count):
    """Trace indices (0-based) of the receivers named, or `count` spread evenly over the gather."""
    if wanted:
        idx = []
        for j in wanted:
            hit = np.nonzero(receivers == j)[0]
            if hit.size == 0:
                raise PlotError(f"receiver {j} is not in the gather (receivers {receivers[0]}..{receivers[-1]})")
            idx.append(int(hit[0]))
        return idx
    n = len(receivers)
    count = max(1, min(count, n))
    return sorted(set(int(round(v)) for v in np.linspace(0, n - 1, count)))


def plot_traces(args):
    """Observed and modelled traces of one source overlaid, one panel per receiver."""
    obs = Gather(args.par, args.observed, args.first_receiver)
    mod = Gather(args.par, args.modelled, args.first_receiver)
    obs.same_shape(mod)
    try:
        wanted = [int(v) for v in args.receivers.split(",")] if args.receivers else None
    except ValueError:
        raise PlotError(f"--receivers needs receiver numbers separated by commas, found '{args.receivers}'")
    idx = pick_traces(obs.receivers, wanted, args.count)
    w = gain_weights(obs.g, obs.t, args.gain, args.agc_window)
    shot = _shot_of(args, args.observed)
    xs = _source_x(args.par, shot, obs.dx)
    fig, axes = plt.subplots(len(idx), 1, figsize=(10, 1.5 * len(idx) + 1.2), sharex=True, squeeze=False)
    axes = axes.ravel()
    scales = []
    for ax, i in zip(axes, idx):
        o, m = obs.g[:, i] * w[:, i], mod.g[:, i] * w[:, i]
        s = float(np.max(np.abs(o))) if np.any(o) else 1.0
        scales.append(s)
        ax.plot(obs.t, o / s, color="black", lw=1.0, label="observed")
        ax.plot(obs.t, m / s, color="red", lw=1.0, ls="--", label="modelled")
        ax.set_ylim(-1.3, 1.3)
        ax.set_yticks([])
        where = f"receiver {obs.receivers[i]}, x = {obs.x[i]:.0f} m"
        if xs is not None:
            where += f", offset {obs.x[i] - xs:+.0f} m"
        ax.set_title(where, loc="left", fontsize=9, pad=3)
    axes[0].legend(loc="upper right", fontsize=9)
    axes[-1].set_xlabel("time (s)")
    title = args.title or (f"shot {shot}" if shot is not None else os.path.basename(args.observed))
    fig.suptitle(f"{title}: observed and modelled{_gain_text(args)}, each trace scaled by its observed peak")
    fig.tight_layout()
    fig.savefig(args.out, dpi=120)
    plt.close(fig)
    return idx, scales


def plot_wavelets(args):
    """Wavelet files (raw float32, one sample per dt of PAR) against time: the first solid, the
    others dashed and dotted over it, so that a wavelet lying on top of another stays visible;
    below, the difference of each of the others from the first."""
    if len(args.pairs) % 2 != 0 or not args.pairs:
        raise PlotError("wavelets needs FILE LABEL pairs")
    dt = par_real(args.par, "dt")
    waves = []
    longest = 0
    for path, label in zip(args.pairs[0::2], args.pairs[1::2]):
        w = read_floats(path).astype(np.float64)
        if w.size == 0:
            raise PlotError(f"{path} is empty")
        # Draw up to the last sample above 1 % of the peak, and a little beyond.
        big = np.nonzero(np.abs(w) > 0.01 * np.abs(w).max())[0]
        longest = max(longest, int(big[-1]) + 1 if big.size else w.size)
        waves.append((path, label, w))
    two = len(waves) > 1
    fig, axes = plt.subplots(2 if two else 1, 1, figsize=(9, 7 if two else 4.5), sharex=True, squeeze=False,
                             gridspec_kw={"height_ratios": [2, 1]} if two else None, constrained_layout=True)
    ax = axes[0, 0]
    # The first wide and pale, so that a line drawn over it stays visible where they agree.
    styles = [("-", 5.0, 0.35), ("--", 1.5, 1.0), ("--", 1.8, 1.0), ("-.", 1.5, 1.0)]
    for i, (path, label, w) in enumerate(waves):
        ls, lw, alpha = styles[i % len(styles)]
        ax.plot(np.arange(w.size) * dt, w, ls=ls, lw=lw, alpha=alpha, label=f"{label} ({os.path.basename(path)})")
    ax.set_xlim(0, args.tmax if args.tmax else 1.3 * max(longest, 1) * dt)
    ax.axhline(0.0, color="gray", lw=0.5)
    ax.set_ylabel("amplitude")
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize=9)
    ax.set_title(args.title or "source wavelets")
    diffs = []
    if two:
        dx = axes[1, 0]
        ref_path, ref_label, ref = waves[0]
        colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
        for i, (path, label, w) in enumerate(waves[1:], 1):
            n = max(w.size, ref.size)
            d = np.pad(w, (0, n - w.size)) - np.pad(ref, (0, n - ref.size))
            diffs.append(d)
            ls, lw, _ = styles[i % len(styles)]
            dx.plot(np.arange(n) * dt, d, ls=ls, lw=lw, color=colours[i % len(colours)], label=label)
        dx.axhline(0.0, color="gray", lw=0.5)
        dx.set_ylabel(f"minus {ref_label}", fontsize=9)
        dx.grid(True, alpha=0.3)
        dx.set_title(f"difference from {ref_label}, on the amplitude scale above", fontsize=10)
        dx.set_ylim(ax.get_ylim())
    axes[-1, 0].set_xlabel("time (s)")
    fig.savefig(args.out, dpi=120)
    plt.close(fig)
    return diffs


def read_stages(path):
    """The stage record of tools/stages.sh: [(stage, fmax, first iteration)], in stage order."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise PlotError(f"cannot read the stage record {path}: {e.strerror}")
    stages = []
    for n, line in enumerate(lines, 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        w = line.split()
        try:
            stage, fmax, first = int(w[0]), float(w[1]), int(w[2])
        except (ValueError, IndexError):
            raise PlotError(f"{path}, line {n}: expected '<stage> <fmax> <first iteration>', found '{line}'")
        if stages and first <= stages[-1][2]:
            raise PlotError(f"{path}, line {n}: stage {stage} begins at iteration {first}, "
                            f"not after stage {stages[-1][0]} (iteration {stages[-1][2]})")
        stages.append((stage, fmax, first))
    if not stages:
        raise PlotError(f"{path} names no stage")
    return stages


def _band(fmax):
    return "full band" if fmax <= 0 else f"fmax {fmax:g} Hz"


def _normalised(v, path, label):
    v0 = v[0]
    if np.isfinite(v0) and v0 != 0:
        return v / v0, f"{label} ({os.path.basename(path)}, first value {v0:.4g})"
    return v, f"{label} ({os.path.basename(path)}, not normalised)"


def plot_errors(args):
    files = args.files
    if len(files) not in (2, 3):
        raise PlotError("errors needs DATFILE [VELFILE] OUT.png")
    out = files[-1]
    curves = [(files[0], "data error")]
    if len(files) == 3:
        curves.append((files[1], "model error"))
    stages = read_stages(args.stages) if args.stages else None
    drawn = []  # (iterations, values drawn) of every curve, returned to the caller
    fig, ax = plt.subplots(figsize=(7, 4.5), constrained_layout=True)
    if args.log:
        ax.set_yscale("log")
    for k, (path, label) in enumerate(curves):
        v = read_floats(path).astype(np.float64)
        if v.size == 0:
            raise PlotError(f"{path} is empty")
        it = np.arange(v.size)
        if stages is None or k > 0:
            # The model error compares the same quantity across stages: one curve.
            y, text = _normalised(v, path, label)
            ax.plot(it, y, marker="o", label=text)
            drawn.append((it, y))
            continue
        # The data error of a stage measures the misfit in the stage's band, which a later stage
        # widens: each stage's values relative to its own first value, one curve per stage.
        ends = [s[2] for s in stages[1:]] + [v.size]
        colour = None
        for (stage, fmax, first), end in zip(stages, ends):
            if first >= v.size:
                break
            seg = v[first:end]
            y, _ = _normalised(seg, path, label)
            line, = ax.plot(it[first:end], y, marker="o", color=colour,
                            label=f"{label} of each stage / its first value ({os.path.basename(path)})"
                            if colour is None else None)
            colour = line.get_color()
            drawn.append((it[first:end], y))
    if stages is not None:
        top = ax.get_ylim()[1]
        for stage, fmax, first in stages:
            x = first - 0.5 if first > 0 else first
            if stage > stages[0][0]:
                ax.axvline(x, color="0.4", linestyle="--", linewidth=1)
            ax.annotate(_band(fmax), (x, top), xytext=(3, -3), textcoords="offset points", ha="left", va="top",
                        fontsize=8, color="0.25")
    ax.set_xlabel("iteration")
    ax.set_ylabel("error / error of iteration 0" if stages is None else
                  "error / first error (data error: of its stage)")
    n = max(len(read_floats(p)) for p, _ in curves)
    ax.set_xticks(range(0, n, max(1, math.ceil(n / 12))))
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    ax.set_title(args.title or "error history")
    fig.savefig(out, dpi=120)
    plt.close(fig)
    return drawn


# ---------------------------------------------------------------- command line


def build_parser():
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
    q.add_argument("--scale-with", action="append", default=[], metavar="FILE",
                   help="another model drawn in a picture to compare with: the colour range covers it too")
    q.set_defaults(func=plot_model)

    q = sub.add_parser("gradient", help="one gradient file, signed, with a colour bar saying what it shows")
    q.add_argument("par")
    q.add_argument("file")
    q.add_argument("out")
    q.add_argument("--title")
    q.set_defaults(func=plot_gradient)

    q = sub.add_parser("diff", help="difference of two models (inverted - true)")
    q.add_argument("par")
    q.add_argument("file")
    q.add_argument("reference")
    q.add_argument("out")
    q.add_argument("--title")
    q.add_argument("--label", default="velocity difference (m/s)")
    q.set_defaults(func=plot_diff)

    def gather_options(q, clip=True):
        q.add_argument("--title")
        q.add_argument("--first-receiver", type=int, default=1, help="receiver number of the first trace")
        q.add_argument("--shot", type=int, help="source number (default: the digits ending the file name)")
        if clip:
            q.add_argument("--clip", type=float, default=99.0, help="clip percentile of |amplitude| (default 99)")
        q.add_argument("--gain", choices=["none", "t2", "agc"], default="none",
                       help="display gain: t2 multiplies by time squared, agc divides by the moving RMS")
        q.add_argument("--agc-window", type=float, default=0.25, help="AGC window length in seconds (default 0.25)")

    q = sub.add_parser("gather", help="one shot gather written by forward modelling")
    q.add_argument("par")
    q.add_argument("file")
    q.add_argument("out")
    gather_options(q)
    q.set_defaults(func=plot_gather)

    q = sub.add_parser("residual", help="residual gather beside the observed one, at one scale")
    q.add_argument("par")
    q.add_argument("observed")
    q.add_argument("residual")
    q.add_argument("out")
    gather_options(q)
    q.set_defaults(func=plot_residual)

    q = sub.add_parser("traces", help="observed and modelled traces of one source overlaid")
    q.add_argument("par")
    q.add_argument("observed")
    q.add_argument("modelled")
    q.add_argument("out")
    gather_options(q, clip=False)
    q.add_argument("--receivers", help="receiver numbers to draw, e.g. 10,60,120 (default: --count spread evenly)")
    q.add_argument("--count", type=int, default=5, help="number of traces spread over the offsets (default 5)")
    q.set_defaults(func=plot_traces)

    q = sub.add_parser("errors", help="error histories against iteration")
    q.add_argument("files", nargs="+", metavar="DATFILE [VELFILE] OUT.png")
    q.add_argument("--log", action="store_true", help="logarithmic error axis")
    q.add_argument("--title")
    q.add_argument("--stages", metavar="FILE",
                   help="stage record of tools/stages.sh (PARFILE.stages): a line at every stage change labelled "
                        "with its fmax, and the data error of each stage relative to the stage's first value")
    q.set_defaults(func=plot_errors)

    q = sub.add_parser("wavelets", help="wavelet files overlaid against time")
    q.add_argument("par")
    q.add_argument("out")
    q.add_argument("pairs", nargs="+", metavar="FILE LABEL")
    q.add_argument("--tmax", type=float, help="end of the time axis in seconds (default: where the wavelets end)")
    q.add_argument("--title")
    q.set_defaults(func=plot_wavelets)

    q = sub.add_parser("models", help="several models with a common colour scale")
    q.add_argument("par")
    q.add_argument("out")
    q.add_argument("pairs", nargs="+", metavar="FILE TITLE")
    q.add_argument("--label", default="velocity (m/s)")
    q.add_argument("--title")
    q.set_defaults(func=plot_models)

    return p


def main(argv=None):
    args = build_parser().parse_args(argv)
    try:
        args.func(args)
    except PlotError as e:
        print(f"vornal_plot.py {args.cmd}: {e}", file=sys.stderr)
        return 1
    print(f"vornal_plot.py {args.cmd}: wrote {args.out if hasattr(args, 'out') else args.files[-1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
