"""examples/python/descent.py runs (on a few shots, one iteration): the module's example stays
true to the module."""

import os
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).parents[2]


def test_the_example_lowers_the_misfit_and_draws_its_picture(tmp_path):
    r = subprocess.run([sys.executable, str(ROOT / "examples/python/descent.py"), str(tmp_path), "--iterations", "1",
                        "--shots", "6", "--bundles", "2"], capture_output=True, text=True, timeout=300,
                       env=dict(os.environ))
    assert r.returncode == 0, r.stdout + r.stderr
    steps = re.findall(r"iteration 1: misfit ([0-9.e+-]+) -> ([0-9.e+-]+)", r.stdout)
    assert steps and float(steps[0][1]) < float(steps[0][0]), r.stdout
    assert (tmp_path / "descent.png").stat().st_size > 10000
