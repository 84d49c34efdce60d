#!/usr/bin/env python3
"""Writes the worked example: a simulated copper powder pattern and a file of
starting values for its decomposition.

    python3 examples/make_doublets.py

writes examples/doublets.dat (the pattern) and examples/start.KV4 (the
initial values, which name the pattern as doublets.dat: a relative name is
looked for beside the initial-values file, so the pair works from any
folder). Python 3's standard library only; the seed
is fixed, so every run writes the same bytes.

The pattern: 301 points from 36.00 to 42.00 degrees 2-theta in steps of
0.02 degree, Cu K-alpha1/K-alpha2 radiation, four reflections on a straight
sloping background, each point a Poisson draw (counting noise) around

    background(x) = 180 - 12 (x - 36)          counts, 180 at 36, 108 at 42
    + sum over the four curves of the K-alpha1 line at P with height I
      and the K-alpha2 line at P2 with height I/2, both with the FWHM F.

P2 follows from P by Bragg's law with the two copper wavelengths. A line of
height h at c with FWHM F is h exp(-4 ln2 (x-c)^2 / F^2) when Gaussian (G)
and h / (1 + 4 (x-c)^2 / F^2) when Lorentzian (L). The true values are in
TRUE_CURVES below and in examples/README.md.
"""

import math
import os
import random

SEED = 20261215

# Cu K-alpha1 and K-alpha2 wavelengths, angstrom.
LAMBDA_ALPHA1 = 1.540562
LAMBDA_ALPHA2 = 1.54439

START, STEP, POINTS = 36.0, 0.02, 301
SAMPLE_NAME = "Simulated Cu pattern: four doublets on a sloping background (Poisson noise)"


def background(x):
    return 180.0 - 12.0 * (x - 36.0)


# (position of K-alpha1 in degrees 2-theta, height of K-alpha1 in counts,
#  FWHM in degrees, shape of K-alpha1, shape of K-alpha2)
TRUE_CURVES = [
    (37.650, 2400.0, 0.140, "G", "G"),
    (38.420, 3600.0, 0.180, "L", "L"),
    (38.700, 1500.0, 0.240, "G", "L"),
    (40.300, 900.0, 0.300, "L", "G"),
]

# What a user reads off the plot after removing the background: positions
# to a few hundredths of a degree, heights and widths roughly.
START_CURVES = [
    (37.66, 2200.0, 0.15, "G", "G"),
    (38.40, 3300.0, 0.20, "L", "L"),
    (38.74, 1300.0, 0.20, "G", "L"),
    (40.28, 1000.0, 0.25, "L", "G"),
]


def alpha2_position(p):
    half_deg_to_rad = math.pi / 360.0
    return math.asin(LAMBDA_ALPHA2 / LAMBDA_ALPHA1 * math.sin(p * half_deg_to_rad)) / half_deg_to_rad


def line(shape, x, centre, height, fwhm):
    u = (x - centre) / fwhm
    if shape == "G":
        return height * math.exp(-4.0 * math.log(2.0) * u * u)
    return height / (1.0 + 4.0 * u * u)


def expected_counts(x):
    total = background(x)
    for p, i, f, s1, s2 in TRUE_CURVES:
        total += line(s1, x, p, i, f) + line(s2, x, alpha2_position(p), i / 2.0, f)
    return total


def poisson(rng, mean):
    """An exact Poisson draw: the sum of draws of means at most 20 (a Poisson
    variable of mean a + b is the sum of independent ones of means a and b),
    each by counting uniform products down to exp(-mean)."""
    parts = max(1, math.ceil(mean / 20.0))
    limit = math.exp(-mean / parts)
    n = 0
    for _ in range(parts):
        product = rng.random()
        while product > limit:
            n += 1
            product *= rng.random()
    return n


def pattern_bytes(counts):
    lines = [
        f"{len(counts)}   3.0    {STEP:.4f}    4778",
        "0",
        SAMPLE_NAME,
        f"{START:.4f}",
        "0.000",
        "0.000",
        "0.000",
    ]
    for k in range(0, len(counts), 5):
        lines.append("".join(f"{c:.1f}   " for c in counts[k:k + 5]))
    if len(counts) % 5 == 0:
        lines.append("")
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def real_text(v):
    """23 characters: sign (a space when not negative), d.dddddddddddddd,
    E, exponent sign, four exponent digits."""
    mantissa, exponent = f"{abs(v):.14E}".split("E")
    sign = "-" if v < 0 else " "
    return f"{sign}{mantissa}E{exponent[0]}{int(exponent[1:]):04d}"


def initial_values_bytes(pattern_path):
    end = START + (POINTS - 1) * STEP
    lines = [pattern_path, real_text(START), real_text(end), str(len(START_CURVES))]
    for p, i, f, s1, s2 in START_CURVES:
        lines += [real_text(p), real_text(i), real_text(f), s1, s2, "0"]
    lines.append("Reliability factor: No file selected")
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    rng = random.Random(SEED)
    counts = [poisson(rng, expected_counts(START + j * STEP)) for j in range(POINTS)]
    with open(os.path.join(here, "doublets.dat"), "wb") as f:
        f.write(pattern_bytes(counts))
    with open(os.path.join(here, "start.KV4"), "wb") as f:
        f.write(initial_values_bytes("doublets.dat"))


if __name__ == "__main__":
    main()
