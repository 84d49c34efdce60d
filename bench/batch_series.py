#!/usr/bin/env python3
"""Writes a series of five-curve, 301-point patterns and their initial-values
files for timing tessaly-batch (see the README's benchmark section):

    python3 bench/batch_series.py DIR COUNT
    time tessaly-batch run DIR/*.KV5 --jobs 2 --out-dir DIR/out > /dev/null

Each pattern holds five G/G copper doublets between 20 and 26 degrees with a
reproducible noise of +-7.5 counts; the starting values are 0.02 degree off,
10% low and 20% wide, as a user would type them."""
import math
import os
import sys

RATIO = 1.54439 / 1.540562
PEAKS = [(20.80, 900, 0.16), (21.90, 1500, 0.20), (23.05, 600, 0.14), (24.10, 1200, 0.22), (25.20, 800, 0.18)]


def alpha2(pos):
    return math.degrees(2 * math.asin(RATIO * math.sin(math.radians(pos / 2))))


def pattern(seed, shift):
    lines = ["301   3.0    0.0200    4778", "0", "series %d" % seed, "20.0000", "0.000", "0.000", "0.000"]
    state = seed
    values = []
    for j in range(301):
        x = 20 + 0.02 * j
        y = 0.0
        for pos, h, f in PEAKS:
            k = 4 * math.log(2) / (f * f)
            y += h * math.exp(-k * (x - pos - shift) ** 2) + h / 2 * math.exp(-k * (x - alpha2(pos + shift)) ** 2)
        state = (state * 1664525 + 1013904223) % 2**32
        y += 15 * ((state >> 8) / 2**24 - 0.5)
        values.append("%.3f" % y)
    for i in range(0, 301, 8):
        lines.append("   ".join(values[i:i + 8]))
    return "\r\n".join(lines) + "\r\n"


def initial_values(pattern_path):
    lines = [pattern_path, "%.14E" % 20, "%.14E" % 26, "5"]
    for pos, h, f in PEAKS:
        lines += ["%.14E" % (pos + 0.02), "%.14E" % (h * 0.9), "%.14E" % (f * 1.2), "G", "G", "0"]
    lines.append("Reliability factor: 0 %")
    return "\r\n".join(lines) + "\r\n"


def main():
    folder, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        # A thermal expansion of up to 0.01 degree over the series.
        name = os.path.abspath(os.path.join(folder, "T%04d.dat" % i))
        with open(name, "wb") as f:
            f.write(pattern(i + 1, -0.01 * i / max(count, 1)).encode())
        with open(os.path.join(folder, "T%04d.KV5" % i), "wb") as f:
            f.write(initial_values(name).encode())


if __name__ == "__main__":
    main()
