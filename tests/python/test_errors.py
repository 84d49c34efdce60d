"""Bad input raises tessaly.Error, a ValueError, with tessaly-batch's
message; nothing is written then."""

import numpy as np
import pytest

import tessaly
from conftest import TWO_STARTS, run_batch


def test_error_is_a_value_error():
    assert issubclass(tessaly.Error, ValueError)
    assert tessaly.Error.__module__ == "tessaly"


@pytest.mark.parametrize("name", ["missing.KV2", "two.dat", "."], ids=["missing", "a pattern", "a folder"])
def test_a_file_that_cannot_be_taken_gives_the_batch_s_message(fixtures, name, monkeypatch):
    status, objects = run_batch(["run", name], fixtures)
    assert status == 2
    monkeypatch.chdir(fixtures)
    with pytest.raises(tessaly.Error) as caught:
        tessaly.refine(name)
    assert str(caught.value) == objects[0]["error"]


def test_bad_pattern_paths(tmp_path):
    with pytest.raises(tessaly.Error, match=r'Cannot load pattern file ".*nowhere\.xy"'):
        tessaly.read_pattern(tmp_path / "nowhere.xy")
    with pytest.raises(tessaly.Error, match="pattern file"):
        tessaly.read_pattern(tmp_path)
    with pytest.raises(TypeError):
        tessaly.read_pattern(42)


@pytest.mark.parametrize("keywords,message", [
    ({"method": "newton"}, 'method takes gn or lm, not "newton"'),
    ({"max_iter": 0}, 'max_iter takes a whole number from 1 to 1000000, not "0"'),
    ({"simplex": "maybe"}, 'simplex takes auto or never, not "maybe"'),
    ({"radiation": "W"}, 'radiation takes Cu, Co, Fe, Mo or Cr, not "W"'),
    ({"scherrer": -1}, 'scherrer takes a shape factor above 0'),
    ({"smooth": 13}, 'smooth takes a half-width from 1 to 12 points, not "13"'),
])
def test_bad_options_give_the_batch_s_message_under_their_keyword(fixtures, keywords, message):
    with pytest.raises(tessaly.Error) as caught:
        tessaly.refine(fixtures / "two.KV2", **keywords)
    assert str(caught.value).startswith(message)


def test_unknown_keywords_are_type_errors(fixtures):
    with pytest.raises(TypeError, match="unknown option 'jobs'"):
        tessaly.refine(fixtures / "two.KV2", jobs=2)
    with pytest.raises(TypeError, match="alpha1_only takes True or False"):
        tessaly.refine(fixtures / "two.KV2", alpha1_only="yes")
    pattern = tessaly.read_pattern(fixtures / "two.dat")
    with pytest.raises(TypeError, match="unknown option 'smooth'"):
        tessaly.refine(pattern, TWO_STARTS, smooth=3)
    with pytest.raises(TypeError, match="curves are missing"):
        tessaly.refine(pattern)


GOOD = {"position": 30.0, "intensity": 900, "fwhm": 0.3}


@pytest.mark.parametrize("curves,message", [
    ([], "curves: 1 to 6 curves, not 0"),
    ([GOOD] * 7, "curves: 1 to 6 curves, not 7"),
    ("G/G", "curve 1 must be a dict"),
    ([dict(GOOD, fwmh=0.3)], "curve 1: unknown key 'fwmh'"),
    ([GOOD, {"position": 31, "intensity": 5}], "curve 2 has no fwhm"),
    ([dict(GOOD, position="30")], "curve 1: position must be a number, not '30'"),
    ([dict(GOOD, intensity=float("nan"))], "curve 1: intensity must be a finite number"),
    ([dict(GOOD, fwhm=True)], "curve 1: fwhm must be a number, not True"),
    ([dict(GOOD, shape="G/X")], "curve 1: shape 'G/X' is none of L/L, L/G, G/L, G/G, L, G"),
    ([dict(GOOD, shape="G")], "curve 1: shape 'G' is a K-alpha1 line alone"),
    ([dict(GOOD, status="Frozen")], "curve 1: status 'Frozen' is none of"),
    ([dict(GOOD, fwhm=0)], "Please fill initial data table completely"),
])
def test_bad_curve_dicts(fixtures, curves, message):
    pattern = tessaly.read_pattern(fixtures / "two.dat")
    with pytest.raises(tessaly.Error) as caught:
        tessaly.refine(pattern, curves)
    assert str(caught.value).startswith(message)


def test_a_range_outside_the_pattern(fixtures):
    pattern = tessaly.read_pattern(fixtures / "two.dat")
    with pytest.raises(tessaly.Error, match=r"the range 40.000 .. 45.000 lies outside the pattern \(28.000 .. 34.000\)"):
        tessaly.refine(pattern, TWO_STARTS, range=(40, 45))
    with pytest.raises(tessaly.Error, match="range takes two limits"):
        tessaly.propose(pattern, range=(31, 30))
    with pytest.raises(tessaly.Error, match="range takes two limits"):
        tessaly.refine(pattern, TWO_STARTS, range=30)


def test_nothing_proposed_where_nothing_stands_above_the_noise():
    flat = tessaly.Pattern(np.arange(200) * 0.02 + 20, np.full(200, 100.0))
    with pytest.raises(tessaly.Error, match="No peak stands above the noise in the fitted range."):
        tessaly.propose(flat)
    with pytest.raises(tessaly.Error, match='curves takes a number of curves from 1 to 6 or auto, not "7"'):
        tessaly.propose(flat, 7)


@pytest.mark.parametrize("x,y,message", [
    ([10.0], [1.0], "fewer than two points"),
    ([10.0, 10.1, 10.2], [1.0, 2.0], "there are 3 angles and 2 intensities"),
    ([10.0, float("nan"), 10.2], [1.0, 2.0, 3.0], "point 2 has no number for its angle or its intensity"),
    ([10.0, 10.0, 10.0], [1.0, 2.0, 3.0], "its angles do not advance"),
    ([[10.0, 10.1]], [[1.0, 2.0]], "one-dimensional"),
])
def test_arrays_that_make_no_pattern(x, y, message):
    with pytest.raises(tessaly.Error, match=message):
        tessaly.Pattern(x, y)


def test_a_failed_write_leaves_nothing(fixtures):
    with pytest.raises(tessaly.Error, match="Cannot load pattern file"):
        tessaly.write_initial_values(fixtures / "x.KV2", fixtures / "nowhere.dat", TWO_STARTS, (28.5, 33.5))
    with pytest.raises(tessaly.Error, match="curve 1"):
        tessaly.write_initial_values(fixtures / "x.KV2", fixtures / "two.dat", [{"position": 1}], (28.5, 33.5))
    assert not (fixtures / "x.KV2").exists()
