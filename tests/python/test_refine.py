"""refine() gives exactly what tessaly-batch run --json prints, and its
arrays are the .FIT file's columns."""

import os

import numpy as np
import pytest

import tessaly
from conftest import FITYK_SAMPLES, TWO_STARTS, assert_close, run_batch, without_arrays, write_kv

# (initial-values file, keywords of refine, the same for tessaly-batch)
CASES = [
    ("start.KV4", {}, []),
    ("start.KV4", {"method": "lm"}, ["--method", "lm"]),
    ("start.KV4", {"weights": "counts"}, ["--weights", "counts"]),
    ("start.KV4", {"method": "lm", "weights": "counts"}, ["--method", "lm", "--weights", "counts"]),
    ("start.KV4", {"max_iter": 3, "scherrer": 1}, ["--max-iter", "3", "--scherrer", "1"]),
    ("start.KV4", {"smooth": 4, "subtract_bkg": True}, ["--smooth", "4", "--subtract-bkg"]),
    ("start.KV4", {"radiation": "Co"}, ["--radiation", "Co"]),
    ("two.KV2", {}, []),
    ("two.KV2", {"method": "lm", "scherrer": 0.9}, ["--method", "lm", "--scherrer", "0.9"]),
    ("fixed.KV2", {}, []),
    ("fixed.KV2", {"weights": "counts", "method": "lm"}, ["--weights", "counts", "--method", "lm"]),
    ("singular.KV2", {"simplex": "never"}, ["--simplex", "never"]),
    ("singular.KV2", {}, []),
    ("single.KV2", {}, []),
    ("single.KV2", {"weights": "none"}, ["--weights", "none"]),
    ("columns.KV2", {}, []),
]


@pytest.mark.parametrize("name,keywords,words", CASES, ids=[f"{c[0]} {c[2]}" for c in CASES])
def test_refine_of_a_file_is_the_batch_json_number_for_number(worked_example, fixtures, name, keywords, words,
                                                              monkeypatch):
    folder = worked_example if name == "start.KV4" else fixtures
    status, objects = run_batch(["run", name, "--no-save", "--output-level", "none"] + words, folder)
    assert len(objects) == 1 and "error" not in objects[0], objects
    monkeypatch.chdir(folder)
    result = tessaly.refine(name, **keywords)
    assert without_arrays(result) == objects[0]
    # Every float equal: the same 80-bit values, printed and read the same
    # way (== above says so already; this names the curve that differs).
    for mine, theirs in zip(result["curves"], objects[0]["curves"]):
        assert mine == theirs


def test_the_singular_case_shows_both_ends(fixtures, monkeypatch):
    """The table holds a refinement that fails and one that the simplex saves."""
    monkeypatch.chdir(fixtures)
    never = tessaly.refine("singular.KV2", simplex="never")
    assert never["outcome"] == "singular" and never["simplex"] is None
    auto = tessaly.refine("singular.KV2")
    assert auto["outcome"] == "singular" and auto["simplex"]["iterations"] > 0


def test_nothing_is_written_unless_asked(worked_example):
    before = sorted(os.listdir(worked_example))
    tessaly.refine(worked_example / "start.KV4", method="lm")
    pattern = tessaly.read_pattern(worked_example / "doublets.dat")
    tessaly.refine(pattern, tessaly.propose(pattern))
    assert sorted(os.listdir(worked_example)) == before


def fit_columns(path):
    """The numbers of a .FIT file: one row per range point."""
    with open(path, newline="") as f:
        text = f.read()
    lines = text.split("\r\n")
    assert lines[-1] == ""
    return np.array([[float(v) for v in line.split()] for line in lines[3:-1]])


def test_saved_files_and_json_are_the_batch_s(worked_example):
    """save=True with a listing writes the very bytes tessaly-batch writes."""
    status, objects = run_batch(["run", "start.KV4", "--out-dir", "batch"], worked_example)
    assert status == 0
    result = tessaly.refine(worked_example / "start.KV4", save=True, output_level="maxi",
                            out_dir=worked_example / "module")
    assert without_arrays(result)["curves"] == objects[0]["curves"]
    for name in ("doublets.LST", "doublets.KV4", "doublets.FIT"):
        assert (worked_example / "module" / name).read_bytes() == (worked_example / "batch" / name).read_bytes()


def test_arrays_are_the_fit_file_columns(worked_example):
    result = tessaly.refine(worked_example / "start.KV4", save=True, out_dir=worked_example / "out")
    columns = fit_columns(worked_example / "out" / "doublets.FIT")
    n = result["statistics"]["points"]
    assert columns.shape == (n, 3 + len(result["curves"]))
    assert result["two_theta"].dtype == np.float64 and result["two_theta"].shape == (n,)
    assert result["curve_profiles"].shape == (len(result["curves"]), n)
    # The file rounds 2-theta to 3 decimals and counts to 1: each array lies
    # within half a unit of that last decimal of its column (plus the
    # rounding of a double, far below).
    np.testing.assert_allclose(result["two_theta"], columns[:, 0], rtol=0, atol=0.0005 + 1e-9)
    np.testing.assert_allclose(result["observed"], columns[:, 1], rtol=0, atol=0.05 + 1e-9)
    np.testing.assert_allclose(result["calculated"], columns[:, 2], rtol=0, atol=0.05 + 1e-9)
    for k in range(len(result["curves"])):
        np.testing.assert_allclose(result["curve_profiles"][k], columns[:, 3 + k], rtol=0, atol=0.05 + 1e-9)
    # The calculated pattern is the sum of the curves' profiles.
    np.testing.assert_allclose(result["curve_profiles"].sum(axis=0), result["calculated"], rtol=1e-12)
    # The observed pattern is the file's over the fitted range, untouched.
    pattern = tessaly.read_pattern(worked_example / "doublets.dat")
    np.testing.assert_array_equal(result["observed"], pattern.intensity)


def test_a_pattern_and_curves_refine_as_their_initial_values_file(fixtures):
    """refine(pattern, curves, range) and tessaly-batch run on the .KVn of
    the same pattern, curves and range (values short decimals, so that the
    file holds them exactly) give the same object."""
    write_kv(fixtures / "typed.KV2", "two.dat", 28.5, 33.5, TWO_STARTS)
    for method, weights in (("gn", "none"), ("lm", "none"), ("gn", "counts"), ("lm", "counts")):
        status, objects = run_batch(["run", "typed.KV2", "--no-save", "--method", method, "--simplex", "never",
                                     "--weights", weights], fixtures)
        pattern = tessaly.read_pattern(fixtures / "two.dat")
        result = tessaly.refine(pattern, TWO_STARTS, range=(28.5, 33.5), method=method, weights=weights)
        assert result["weighting"] == weights
        expected = dict(objects[0], file=str(fixtures / "two.dat"))
        assert without_arrays(result) == expected
        # The arrays' pattern: the same from arrays as from the file.
        again = tessaly.refine(tessaly.Pattern(pattern.two_theta, pattern.intensity), TWO_STARTS,
                               range=(28.5, 33.5), method=method, weights=weights)
        assert again["file"] is None
        assert without_arrays(again)["curves"] == expected["curves"]
        np.testing.assert_array_equal(again["calculated"], result["calculated"])


def test_refined_curves_start_the_next_refinement(fixtures):
    """The curves of a result go back into refine() as they are; refined
    again from the minimum, the curves stay there."""
    pattern = tessaly.read_pattern(fixtures / "two.dat")
    first = tessaly.refine(pattern, TWO_STARTS)
    second = tessaly.refine(pattern, first["curves"])
    assert second["outcome"] == "converged"
    for a, b in zip(first["curves"], second["curves"]):
        # Converged: increments below 0.0005 degrees and 0.5 counts.
        assert abs(a["position"] - b["position"]) < 0.0005
        assert abs(a["intensity"] - b["intensity"]) < 0.5


def test_the_worked_example_from_the_bare_pattern(worked_example):
    """README: propose then refine the bare pattern gives run --guess auto's
    result. The proposal comes to Python as doubles, the batch keeps its
    80-bit values: the two runs start 1e-16 apart and end within 1e-9 of
    each other (a converged refinement damps a start's error)."""
    status, objects = run_batch(["run", "--guess", "auto", "doublets.dat", "--no-save", "--simplex", "never",
                                 "--method", "gn"], worked_example)
    pattern = tessaly.read_pattern(worked_example / "doublets.dat")
    result = tessaly.refine(pattern, tessaly.propose(pattern))
    expected = objects[0]
    assert (result["outcome"], result["iterations"]) == (expected["outcome"], expected["iterations"]) == ("converged", 9)
    assert result["fit_quality"] == pytest.approx(expected["fit_quality"], rel=1e-12)
    for mine, theirs in zip(result["curves"], expected["curves"]):
        for key in ("position", "intensity", "fwhm", "area"):
            assert mine[key] == pytest.approx(theirs[key], rel=1e-9)


@pytest.mark.skipif(not os.path.exists(os.path.join(FITYK_SAMPLES, "SiC_Zn.dat")),
                    reason="fityk's sample patterns are not unpacked (scripts/fityk-samples.sh)")
def test_a_measured_pattern_proposes_and_refines_as_the_batch(tmp_path):
    """A window of fityk's SiC + Zn pattern (measured, columns of text):
    the proposal is tessaly-batch guess's, and its refinement that of
    tessaly-batch run on an initial-values file holding the proposal's
    numbers as Python has them, number for number. run --guess keeps the
    proposal's 80-bit values, so the damped method starts 1e-16 apart and
    its relative stops may end a last bit apart: every number agrees to
    1e-12."""
    source = os.path.join(FITYK_SAMPLES, "SiC_Zn.dat")
    status, proposed = run_batch(["guess", "--curves", "3", "--range", "33", "37", source, "--out-dir", "guess"],
                                 tmp_path)
    pattern = tessaly.read_pattern(source)
    curves = tessaly.propose(pattern, 3, range=(33, 37))
    assert curves == proposed[0]["curves"]
    write_kv(tmp_path / "proposed.KV3", source, 33.0, 37.0, curves)
    for method, weights in (("lm", "none"), ("gn", "counts")):
        status, objects = run_batch(["run", "proposed.KV3", "--no-save", "--simplex", "never", "--method", method,
                                     "--weights", weights], tmp_path)
        result = tessaly.refine(pattern, curves, range=(33, 37), method=method, weights=weights)
        assert without_arrays(result) == dict(objects[0], file=source)
    status, objects = run_batch(["run", "--guess", "3", "--range", "33", "37", source, "--no-save",
                                 "--simplex", "never", "--method", "lm"], tmp_path)
    result = tessaly.refine(pattern, curves, range=(33, 37), method="lm")
    assert_close(without_arrays(result), objects[0], 1e-12)


def test_a_listing_asked_for_is_written_alone(worked_example):
    """output_level="mini" without save writes the listing and no results
    file, as tessaly-batch run --no-save --listing does."""
    status, objects = run_batch(["run", "start.KV4", "--no-save", "--listing", "--output-level", "mini",
                                 "--out-dir", "batch"], worked_example)
    assert status == 0
    tessaly.refine(worked_example / "start.KV4", output_level="mini", out_dir=worked_example / "module")
    assert sorted(os.listdir(worked_example / "module")) == ["doublets.LST"]
    assert (worked_example / "module" / "doublets.LST").read_bytes() == \
        (worked_example / "batch" / "doublets.LST").read_bytes()
