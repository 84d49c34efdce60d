"""What the tests of the Python module share: the built tessaly-batch to
compare with, the worked example, and pattern and initial-values files
written here in the programs' own layouts."""

import json
import math
import os
import shutil
import subprocess

import numpy as np
import pytest

import tessaly

BATCH = os.environ.get("TESSALY_BATCH", "")
EXAMPLES = os.environ.get("TESSALY_EXAMPLES", "")
FITYK_SAMPLES = os.environ.get("TESSALY_FITYK_SAMPLES", "")

# Bragg's law for the second copper wavelength, as the program applies it.
CU_RATIO = 1.54439 / 1.540562


def run_batch(args, cwd):
    """tessaly-batch ARGS --json in cwd: its exit status and JSON objects."""
    done = subprocess.run([BATCH] + args + ["--json"], cwd=cwd, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    return done.returncode, [json.loads(line) for line in done.stdout.splitlines()]


def gaussian(x, c, h, f):
    return h * math.exp(-4 * math.log(2) * (x - c) ** 2 / f ** 2)


def lorentzian(x, c, h, f):
    return h / (1 + 4 * (x - c) ** 2 / f ** 2)


def alpha2_position(p, ratio=CU_RATIO):
    return 360 / math.pi * math.asin(ratio * math.sin(p * math.pi / 360))


def synthetic_intensities(start, step, n, curves, background=20.0, alpha1_only=False):
    """Counts of doublets (position, height, fwhm, shape letters) on a flat
    background, with a deterministic ripple for the counting noise."""
    values = []
    for j in range(n):
        x = start + j * step
        y = background
        for c, h, f, shape in curves:
            line = lorentzian if shape[0] == "L" else gaussian
            y += line(x, c, h, f)
            if not alpha1_only:
                line2 = lorentzian if shape[-1] == "L" else gaussian
                y += line2(x, alpha2_position(c), h / 2, f)
        y += 0.02 * y * math.sin(1.7 * j) * math.cos(0.31 * j)
        values.append(round(y, 1))
    return values


def write_pattern(path, start, step, values, sample="Synthetic pattern"):
    """The program's own pattern file: the seven header lines, then the
    intensities, CR LF."""
    lines = [f"{len(values)}   0.0   {step}   0", "0", sample, f"{start}", "0.000", "0.000", "0.000"]
    for i in range(0, len(values), 8):
        lines.append(" ".join(f"{v:.1f}" for v in values[i:i + 8]))
    with open(path, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    return path


def write_kv(path, pattern_path, lo, hi, curves, alpha1_only=False, background=None):
    """An initial-values file: pattern, range, count, then per curve
    position, intensity, FWHM, shapes (one with alpha1_only; P for a
    pseudo-Voigt line) and status; with a pseudo-Voigt curve or a
    background (refined, coefficients) the profile block after the
    reliability line. Numbers as repr writes them, so that the file holds
    a script's doubles exactly."""
    lines = [pattern_path, repr(lo), repr(hi), str(len(curves))]
    etas = []
    for k, c in enumerate(curves, start=1):
        shape = c.get("shape", "G" if alpha1_only else "G/G")
        letters = ["P" if part.upper() == "PV" else part for part in shape.split("/")]
        status = {"Variable": 0, "Fixed": 1, "Fixed Pos.": 2}[c.get("status", "Variable")]
        lines += [repr(c["position"]), repr(c["intensity"]), repr(c["fwhm"]), letters[0]]
        if not alpha1_only:
            lines.append(letters[-1])
        lines.append(str(status))
        if letters[0] == "P":
            etas.append(f"Eta of curve {k}: {c.get('eta', 0.5)!r}")
    lines.append("Reliability factor:  90.000 %")
    if etas or background:
        lines += ["Begin profiles"] + etas
        if background:
            refined, coefficients = background
            lines += [f"Background terms: {len(coefficients)}", f"Background refined: {int(refined)}"]
            lines += [f"Background coefficient {k}: {c!r}" for k, c in enumerate(coefficients)]
        lines.append("End profiles")
    with open(path, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    return path


def six_doublets(points):
    """Six Gaussian doublets on `points` points from 20 degrees and a rough
    start: a refinement of several iterations, each a long computation on
    many points."""
    peaks = [(23, 900), (25, 500), (27, 700), (30, 300), (33, 800), (36, 400)]
    x = 20 + (20 / points) * np.arange(points)
    y = np.round(50 + sum(h * np.exp(-4 * np.log(2) * (x - c) ** 2 / 0.2 ** 2) for c, h in peaks), 1)
    start = [{"position": c + 0.05, "intensity": h * 0.8, "fwhm": 0.25} for c, h in peaks]
    return tessaly.Pattern(x, y), start


def assert_close(mine, theirs, rel, where="result"):
    """The same keys, items and texts, and numbers within rel of each other."""
    if isinstance(theirs, dict):
        assert isinstance(mine, dict) and mine.keys() == theirs.keys(), where
        for key in theirs:
            assert_close(mine[key], theirs[key], rel, f"{where}[{key!r}]")
    elif isinstance(theirs, list):
        assert isinstance(mine, list) and len(mine) == len(theirs), where
        for i, (a, b) in enumerate(zip(mine, theirs)):
            assert_close(a, b, rel, f"{where}[{i}]")
    elif isinstance(theirs, float) and not isinstance(theirs, bool):
        assert mine == pytest.approx(theirs, rel=rel), where
    else:
        assert mine == theirs, where


def without_arrays(result):
    return {k: v for k, v in result.items()
            if k not in ("two_theta", "observed", "calculated", "curve_profiles", "background_profile")}


@pytest.fixture
def worked_example(tmp_path):
    """The worked example copied into a scratch folder."""
    for name in ("start.KV4", "doublets.dat"):
        shutil.copy(os.path.join(EXAMPLES, name), tmp_path / name)
    return tmp_path


# Two doublets, the second overlapping the first's K-alpha2 line, on 301
# points of 0.02 degrees from 28.
TWO_DOUBLETS = [(30.0, 1000.0, 0.3, "G/G"), (30.4, 600.0, 0.25, "L/G")]
TWO_STARTS = [
    {"position": 29.95, "intensity": 900, "fwhm": 0.35, "shape": "G/G"},
    {"position": 30.45, "intensity": 500, "fwhm": 0.2, "shape": "L/G"},
]


@pytest.fixture
def fixtures(tmp_path):
    """Pattern and initial-values files of several kinds in a scratch
    folder: doublets, K-alpha1 lines alone, statuses, a singular start, an
    .xy column file, cobalt radiation."""
    d = tmp_path
    write_pattern(d / "two.dat", 28, 0.02, synthetic_intensities(28, 0.02, 301, TWO_DOUBLETS))
    write_kv(d / "two.KV2", "two.dat", 28.5, 33.5, TWO_STARTS)
    write_kv(d / "fixed.KV2", "two.dat", 29.0, 31.0,
             [dict(TWO_STARTS[0], status="Fixed Pos."), dict(TWO_STARTS[1], status="Fixed")])
    # Two curves on one line: a singular matrix at once.
    write_kv(d / "singular.KV2", "two.dat", 28.5, 33.5,
             [dict(TWO_STARTS[0], position=30.2, shape="L/L"), dict(TWO_STARTS[0], position=30.2, shape="L/L")])
    single = synthetic_intensities(28, 0.02, 301, [(30.0, 800.0, 0.3, "L"), (31.0, 400.0, 0.25, "G")],
                                   alpha1_only=True)
    write_pattern(d / "single.dat", 28, 0.02, single)
    write_kv(d / "single.KV2", "single.dat", 28.0, 34.0,
             [{"position": 29.98, "intensity": 700, "fwhm": 0.28, "shape": "L"},
              {"position": 31.03, "intensity": 380, "fwhm": 0.3, "shape": "G"}], alpha1_only=True)
    with open(d / "columns.xy", "w") as f:
        for j, v in enumerate(synthetic_intensities(28, 0.02, 301, TWO_DOUBLETS)):
            f.write(f"{28 + j * 0.02:.2f} {v:.1f}\n")
    write_kv(d / "columns.KV2", "columns.xy", 28.5, 33.5, TWO_STARTS)
    return d
