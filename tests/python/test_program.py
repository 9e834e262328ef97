"""The same bits as the program: one problem built both ways, the program's run from a parameter
file (build/vornal under mpirun, one process) and the module's call from arrays. Its gathers,
the gradient file and the data error are the module's forward, gradient(wrt="slowness") and
misfit, byte for byte."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import vornal
from conftest import DT, DX, NT, NX, NZ, model

BUILD = pathlib.Path(os.environ.get("VORNAL_BUILD_DIR", pathlib.Path(__file__).parents[2] / "build"))

CASES = {
    "damping layer, eighth order, difference": (
        dict(CPML=0, FREESURF=0, FDhalfw=4, Derr_mode=0),
        dict(boundary="damping", free_surface=False, order=8), "difference"),
    "C-PML under a free surface, fourth order, gain as written": (
        dict(CPML=1, FREESURF=1, FDhalfw=2, Derr_mode=1),
        dict(boundary="cpml", f0=15.0, free_surface=True, order=4), "gain_as_written"),
}


def run_program(where, keys):
    par = where / "run.par"
    par.write_text("".join(f"{k}={v}\n" for k, v in keys.items()))
    mpi = ["mpirun", "--oversubscribe", "-np", "1"] + (["--allow-run-as-root"] if os.geteuid() == 0 else [])
    r = subprocess.run(mpi + [str(BUILD / "vornal"), "par=run.par"], cwd=where, capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]


@pytest.mark.parametrize("name", list(CASES))
def test_gathers_and_gradient_are_the_programs(tmp_path, name):
    keys, opts, misfit = CASES[name]
    for d in ("log", "model", "obs15", "inv"):
        (tmp_path / d).mkdir()
    truth, start = model(0.0), model(200.0)
    truth.tofile(tmp_path / "model/true.bin")  # x fastest (XFAST=T): (nz, nx) in C order
    start.tofile(tmp_path / "model/start.bin")
    common = dict(nx=NX, nz=NZ, dx=DX, nt=NT, dt=DT, f0=15, npml=12, vmax=3000, vmin=1200, ns=3, s1=8, ds=12, zs=4,
                  ng=44, g1=3, dg=1, zg=3, TOW=0, PRECND=0, XFAST="T", csgout_file="obs/csg", csgin_file="obs/csg",
                  **keys)
    sources = [(3, 7), (3, 19), (3, 31)]
    receivers = [(2, x) for x in range(2, 46)]
    w = vornal.ricker(15.0, DT, NT)
    opts = dict(opts, npml=12, vmax=3000.0)

    run_program(tmp_path, dict(common, FWI=0, vel_tru_file="model/true.bin"))
    files = [np.fromfile(tmp_path / f"obs15/csg{i}.bin", np.float32).reshape(44, NT) for i in (1, 2, 3)]
    d = vornal.forward(truth, DX, DT, w, sources, receivers, **opts)
    for i, f in enumerate(files):
        assert f.tobytes() == d[i].tobytes(), f"gather of source {i + 1}"

    run_program(tmp_path, dict(common, FWI=1, maxIter=0, nbundles=3, vel_ini_file="model/start.bin",
                               grd_ite_file="inv/g", dat_Err_file="inv/d"))
    J, g = vornal.gradient(start, DX, DT, w, sources, receivers, np.stack(files), misfit=misfit, wrt="slowness",
                           **opts)
    grd = np.fromfile(tmp_path / "inv/gB3_0.dat", np.float32).reshape(NZ, NX)
    assert np.abs(grd).max() > 0
    assert grd.tobytes() == g.tobytes(), "gradient"
    # The data error of iteration 0: sqrt of the misfit, in single precision.
    assert np.fromfile(tmp_path / "inv/dB3.dat", np.float32)[0] == np.sqrt(np.float32(J))
