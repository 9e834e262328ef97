"""A small problem shared by the module's tests: a 48 x 36 model with a fast lens, three
sources on row 3 and 44 receivers on row 2, 300 steps of 1 ms, the program's 15 Hz wavelet."""

import numpy as np
import pytest

import vornal

NX, NZ, NT, DX, DT = 48, 36, 300, 10.0, 0.001


def model(lens=200.0):
    z, x = np.mgrid[1:NZ + 1, 1:NX + 1].astype(np.float32)
    return (1800.0 + 10.0 * z + lens * np.exp(-((x - 24) ** 2 + (z - 20) ** 2) / 40.0)).astype(np.float32)


class Problem:
    def __init__(self):
        self.v = model()
        self.v0 = model(0.0)
        self.w = vornal.ricker(15.0, DT, NT)
        self.sources = np.array([(3, 7), (3, 19), (3, 31)])
        self.receivers = np.array([(2, x) for x in range(2, 46)])
        self.opts = dict(npml=12, vmax=3000.0)

    def args(self, v=None):
        return (self.v if v is None else v, DX, DT, self.w, self.sources, self.receivers)


@pytest.fixture
def problem():
    return Problem()


def bump(cz, cx, width, amp):
    """A smooth perturbation away from the sources, the receivers and the edges, whose
    injection weights and edge stencil the imaging leaves out."""
    z, x = np.mgrid[0:NZ, 0:NX].astype(np.float64)
    return amp * np.exp(-((x - cx) ** 2 + (z - cz) ** 2) / width ** 2)
