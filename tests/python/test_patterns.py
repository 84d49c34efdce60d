"""Patterns from files and from arrays, the pattern tools, and the proposal."""

import numpy as np
import pytest

import tessaly
from conftest import TWO_DOUBLETS, TWO_STARTS, run_batch, synthetic_intensities, without_arrays, write_kv


def test_a_pattern_file_reads_as_written(fixtures):
    p = tessaly.read_pattern(fixtures / "two.dat")
    values = synthetic_intensities(28, 0.02, 301, TWO_DOUBLETS)
    assert len(p) == 301
    assert p.step == 0.02 and p.start == 28.0
    assert p.sample == "Synthetic pattern"
    assert p.radiation is None and p.note == "" and p.warnings == []
    assert p.source == str(fixtures / "two.dat")
    assert p.two_theta.dtype == np.float64 and p.intensity.dtype == np.float64
    np.testing.assert_array_equal(p.intensity, values)
    # 28 + j * 0.02 in 80 bits, rounded once to a double.
    np.testing.assert_allclose(p.two_theta, 28 + 0.02 * np.arange(301), rtol=0, atol=1e-12)


def test_a_column_file_reads_as_the_own_format(fixtures):
    own = tessaly.read_pattern(fixtures / "two.dat")
    columns = tessaly.read_pattern(fixtures / "columns.xy")
    assert columns.step == own.step and columns.start == own.start
    np.testing.assert_array_equal(columns.intensity, own.intensity)
    assert columns.sample == "columns.xy"


def test_arrays_make_the_same_pattern_as_the_file(fixtures):
    own = tessaly.read_pattern(fixtures / "two.dat")
    made = tessaly.Pattern(own.two_theta, own.intensity, sample="mine", radiation="co")
    assert made.step == own.step and made.start == own.start and len(made) == len(own)
    np.testing.assert_array_equal(made.intensity, own.intensity)
    assert made.radiation == "Co" and made.sample == "mine" and made.source is None
    # Decreasing angles are taken in increasing order, as the readers take them.
    reversed_ = tessaly.Pattern(own.two_theta[::-1], own.intensity[::-1])
    np.testing.assert_array_equal(reversed_.intensity, own.intensity)
    # Plain lists do as well as arrays.
    listed = tessaly.Pattern([10, 10.5, 11], [1, 2, 3])
    assert listed.step == 0.5 and list(listed.intensity) == [1.0, 2.0, 3.0]


def test_uneven_angles_are_refused_or_resampled():
    x = np.array([10.0, 10.02, 10.04, 10.0605, 10.08])
    y = np.array([1.0, 2.0, 3.0, 4.0, 5.0])
    with pytest.raises(tessaly.Error, match="not at a constant step. Point 4 lies at"):
        tessaly.Pattern(x, y)
    # Within 1 % of a step is the instrument's rounding: taken as it is.
    p = tessaly.Pattern(np.array([10.0, 10.02, 10.04, 10.0601, 10.08]), y)
    assert p.step == 0.02
    np.testing.assert_array_equal(p.intensity, y)
    # Resampled: linear interpolation between the measured neighbours.
    r = tessaly.Pattern(x, y, resample=True)
    assert r.step == 0.02
    assert r.intensity[3] == pytest.approx(3 + (10.06 - 10.04) / (10.0605 - 10.04), abs=1e-12)


def test_uneven_files_are_refused_or_resampled(tmp_path):
    with open(tmp_path / "uneven.xy", "w") as f:
        f.write("10.0 1\n10.02 2\n10.04 3\n10.0605 4\n10.08 5\n")
    with pytest.raises(tessaly.Error, match=r"uneven\.xy.*resample=True puts it onto a constant step of 0.02"):
        tessaly.read_pattern(tmp_path / "uneven.xy")
    p = tessaly.read_pattern(tmp_path / "uneven.xy", resample=True)
    assert p.note == "resampled to step 0.02"


def test_smooth_and_subtract_background_are_the_batch_s(fixtures):
    """The pattern tools give what --smooth and --subtract-bkg give the batch:
    the model's fit of the same curves agrees with the batch's to the last
    digit."""
    p = tessaly.read_pattern(fixtures / "two.dat")
    done = tessaly.subtract_background(tessaly.smooth(p, 3))
    assert done.step == p.step and len(done) == len(p)
    assert not np.array_equal(done.intensity, p.intensity)
    assert (done.intensity >= 0).all()
    np.testing.assert_array_equal(p.intensity, tessaly.read_pattern(fixtures / "two.dat").intensity)
    status, objects = run_batch(["run", "two.KV2", "--no-save", "--smooth", "3", "--subtract-bkg",
                                 "--simplex", "never"], fixtures)
    result = tessaly.refine(done, TWO_STARTS, range=(28.5, 33.5))
    assert result["curves"] == objects[0]["curves"]
    assert result["statistics"] == objects[0]["statistics"]


def test_smoothing_follows_its_formula():
    """A cubic is kept exactly by a moving cubic fit; its noise is not."""
    x = np.arange(101) * 0.1
    cubic = 0.5 * x ** 3 - 2 * x ** 2 + x + 100
    p = tessaly.Pattern(10 + x, cubic)
    np.testing.assert_allclose(tessaly.smooth(p, 5).intensity, cubic, rtol=1e-9)
    noisy = cubic + np.where(np.arange(101) % 2 == 0, 1.0, -1.0)
    smoothed = tessaly.smooth(tessaly.Pattern(10 + x, noisy), 5).intensity
    assert np.abs(smoothed - cubic)[10:-10].max() < 0.3


def test_proposal_is_the_batch_guess(worked_example):
    status, objects = run_batch(["guess", "doublets.dat", "--out-dir", "out"], worked_example)
    p = tessaly.read_pattern(worked_example / "doublets.dat")
    assert tessaly.propose(p) == objects[0]["curves"]
    status, objects = run_batch(["guess", "doublets.dat", "--curves", "2", "--range", "37", "39",
                                 "--out-dir", "out"], worked_example)
    assert tessaly.propose(p, 2, range=(37, 39)) == objects[0]["curves"]


def test_initial_values_written_read_back_in_the_programs(fixtures):
    curves = [{"position": 29.95, "intensity": 900, "fwhm": 0.35, "shape": "G/G"},
              {"position": 30.45, "intensity": 500, "fwhm": 0.2, "shape": "L/G", "status": "Fixed"}]
    tessaly.write_initial_values(fixtures / "out.KV2", fixtures / "two.dat", curves, (28.5, 33.5))
    text = (fixtures / "out.KV2").read_bytes().decode()
    lines = text.split("\r\n")
    assert lines[0] == str(fixtures / "two.dat")
    assert lines[1:4] == [" 2.85000000000000E+0001", " 3.35000000000000E+0001", "2"]
    assert lines[4:10] == [" 2.99500000000000E+0001", " 9.00000000000000E+0002", " 3.50000000000000E-0001",
                           "G", "G", "0"]
    assert lines[10:16] == [" 3.04500000000000E+0001", " 5.00000000000000E+0002", " 2.00000000000000E-0001",
                            "L", "G", "1"]
    assert lines[16].startswith("Reliability factor: ") and lines[16].endswith("%") and lines[17] == ""
    status, objects = run_batch(["model", "out.KV2"], fixtures)
    assert status == 0
    assert [(c["position"], c["intensity"], c["fwhm"], c["shape"], c["status"]) for c in objects[0]["curves"]] == [
        (29.95, 900, 0.35, "G/G", "Variable"), (30.45, 500, 0.2, "L/G", "Fixed")]
    assert lines[16] == f"Reliability factor: {objects[0]['fit_quality']:.3f}%"


def test_arrays_are_checked_as_a_column_file_of_their_numbers(tmp_path):
    """Angles of a step of 1/60 degree written with 3 decimals lie off their
    step by up to 3 % of a step, within what 3 decimals say: a column file
    of them loads, and the same numbers as arrays make the same pattern."""
    x = np.round(20 + np.arange(120) / 60, 3)
    y = 50.0 + np.arange(120) % 7
    with open(tmp_path / "sixtieth.xy", "w") as f:
        f.writelines(f"{a:.3f} {b:.1f}\n" for a, b in zip(x, y))
    from_file = tessaly.read_pattern(tmp_path / "sixtieth.xy")
    from_arrays = tessaly.Pattern(x, y)
    assert from_arrays.note == from_file.note == ""
    assert (from_arrays.start, from_arrays.step) == (from_file.start, from_file.step)
    np.testing.assert_array_equal(from_arrays.intensity, from_file.intensity)


def test_gaps_are_named_and_filled_at_the_step():
    x = np.array([10.0, 10.1, 10.2, 10.5, 10.6])
    y = np.array([1.0, 2.0, 3.0, 6.0, 7.0])
    with pytest.raises(tessaly.Error, match=r"the angles have a gap: from 10.2000 \(point 3\) they jump to 10.5000, "
                                            r"where the file's step of 0.1 puts 2 points between them"):
        tessaly.Pattern(x, y)
    filled = tessaly.Pattern(x, y, resample=True)
    assert (filled.start, filled.step, len(filled)) == (10.0, 0.1, 7)
    # Linear between the points either side of the gap.
    np.testing.assert_allclose(filled.intensity, [1, 2, 3, 4, 5, 6, 7], rtol=0, atol=1e-12)


def test_a_scan_the_file_does_not_hold_is_refused(fixtures):
    with pytest.raises(tessaly.Error, match=r"columns\.xy.*it holds 1 scan; scan 2 does not exist"):
        tessaly.read_pattern(fixtures / "columns.xy", block=2)
    assert len(tessaly.read_pattern(fixtures / "columns.xy", block=1)) == 301


def uxd(anode):
    """A UXD file naming the tube's anode: one Gaussian doublet at 31
    degrees for copper radiation."""
    lines = ["_FILEVERSION=1", "_SAMPLE='one doublet'", f"_ANODE='{anode}'", "_DRIVE='COUPLED'",
             "_STEPSIZE=0.02", "_START=28.0", "_COUNTS"]
    lines += [f"{v:.0f}" for v in synthetic_intensities(28, 0.02, 301, [(31.0, 1000.0, 0.15, "G/G")])]
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("anode,radiation,warned", [
    ("Co", "Co", False), ("Ag", "Ag", True), ("W", "W", True),
])
def test_a_pattern_s_anode_as_every_load_of_the_batch_takes_it(tmp_path, anode, radiation, warned):
    """refine(pattern) takes the anode its file names as tessaly-batch run
    does on the initial values naming that file: the same object, with the
    warning for an anode the program has no wavelengths of."""
    (tmp_path / "tube.uxd").write_text(uxd(anode))
    curves = [{"position": 31.02, "intensity": 900, "fwhm": 0.17}]
    write_kv(tmp_path / "tube.KV1", "tube.uxd", 28.5, 33.5, curves)
    pattern = tessaly.read_pattern(tmp_path / "tube.uxd")
    assert pattern.radiation == radiation
    status, objects = run_batch(["run", "tube.KV1", "--no-save", "--simplex", "never"], tmp_path)
    result = tessaly.refine(pattern, curves, range=(28.5, 33.5))
    assert without_arrays(result) == dict(objects[0], file=str(tmp_path / "tube.uxd"))
    assert any("names the anode " + anode + ", of which the program has no wavelengths" in w
               for w in result["warnings"]) == warned
