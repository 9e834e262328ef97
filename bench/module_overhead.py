#!/usr/bin/python3
"""The Python module's overhead beyond the propagation: one forward and one gradient through
vornal (numpy in and out) against the propagations inside the same calls, alternated.

    PYTHONPATH=build/python /usr/bin/python3 bench/module_overhead.py [--n 1000] [--nt 1000] [--reps 7]

The problem is vornal-bench's (bench/shot.cpp): an n x n model of 3000 m/s on a 10 m grid, 25
cells of the damping layer, one source in the middle at row 10, 100 receivers on row 5, a
15 Hz wavelet, 1 ms steps. For every call the wall-clock time from Python is compared with the
seconds its shots propagated (vornal.last_call()["propagation"]: the engine's forward run, and
for the gradient its misfit and back-propagation); what lies between is the module's own cost
(argument checks and conversions, set-up of the records, the model's coefficient, copies,
the interpreter's lock). The medians of the per-call ratios are printed, with the environment.
`build/vornal-bench library` measures the same calls of the C++ library against the program's
path, a propagator set up once.
"""

import argparse
import os
import statistics
import time

import numpy as np

import vornal


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--n", type=int, default=1000)
    ap.add_argument("--nt", type=int, default=1000)
    ap.add_argument("--reps", type=int, default=7)
    a = ap.parse_args()
    n, nt, dt, dx = a.n, a.nt, 0.001, 10.0
    v = np.full((n, n), 3000.0, np.float32)
    t = np.arange(nt, dtype=np.float32) * dt - 0.08
    w = ((1 - 2 * (np.pi * 15 * t) ** 2) * np.exp(-(np.pi * 15 * t) ** 2)).astype(np.float32)
    step = max(n // 100, 1)
    src = [(9, n // 2 - 1)]
    rec = [(4, j * step) for j in range(100)]
    opts = dict(npml=25, vmax=3000.0)
    obs = vornal.forward(0.99 * v, dx, dt, w, src, rec, **opts)

    def timed(f):
        t0 = time.perf_counter()
        f()
        return time.perf_counter() - t0, vornal.last_call()

    timed(lambda: vornal.forward(v, dx, dt, w, src, rec, **opts))  # the first call makes the arrays
    rows = {"forward": [], "gradient": []}
    for r in range(a.reps):
        wall, inside = timed(lambda: vornal.forward(v, dx, dt, w, src, rec, **opts))
        rows["forward"].append((wall, inside["total"], inside["propagation"]))
        wall, inside = timed(lambda: vornal.gradient(v, dx, dt, w, src, rec, obs, **opts))
        rows["gradient"].append((wall, inside["total"], inside["propagation"]))
        print(f"  run {r + 1}: forward {rows['forward'][-1][0]:.4f} s (propagation {rows['forward'][-1][2]:.4f} s), "
              f"gradient {rows['gradient'][-1][0]:.4f} s (propagation {rows['gradient'][-1][2]:.4f} s)")
    line = [f"module n={n} nt={nt} threads={os.environ.get('OMP_NUM_THREADS', 'all')} "
            f"simd={os.environ.get('VORNAL_SIMD', 'widest')}"]
    for name, rr in rows.items():
        wall = statistics.median(x[0] for x in rr)
        prop = statistics.median(x[2] for x in rr)
        over = statistics.median(x[0] / x[2] - 1 for x in rr)
        lib = statistics.median(x[1] / x[2] - 1 for x in rr)
        line.append(f"{name}: call_s={wall:.4f} propagation_s={prop:.4f} overhead={100 * over:.1f}% "
                    f"(library {100 * lib:.1f}%, Python {100 * (over - lib):.1f}%)")
    print("; ".join(line))


if __name__ == "__main__":
    main()
