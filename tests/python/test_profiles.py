"""Pseudo-Voigt curves and the background series from Python: the truth of
a pattern built here, and tessaly-batch's numbers for the same input."""

import numpy as np
import pytest

import tessaly
from conftest import alpha2_position, assert_close, run_batch, without_arrays, write_kv, write_pattern


def pseudo_voigt(x, c, h, f, eta):
    """eta Lorentzian + (1 - eta) Gaussian, both of height h and FWHM f."""
    q = 4 * (x - c) ** 2 / f ** 2
    return h * (eta / (1 + q) + (1 - eta) * np.exp(-np.log(2) * q))


def pv_doublet(x, c, h, f, eta):
    """The K-alpha1 line and the K-alpha2 line at Bragg's angle for the
    copper ratio, half as high, as wide, of the same eta."""
    return pseudo_voigt(x, c, h, f, eta) + pseudo_voigt(x, alpha2_position(c), h / 2, f, eta)


def chebyshev(x, coefficients, start, end):
    """sum c_k T_k(u), T_k(u) = cos(k arccos u), u from -1 at start to 1 at end."""
    u = np.clip(2 * (x - start) / (end - start) - 1, -1, 1)
    return sum(c * np.cos(k * np.arccos(u)) for k, c in enumerate(coefficients))


# Two pseudo-Voigt doublets (position, height, FWHM, eta) on a sloping,
# curved background, 41 to 44 degrees at 0.01.
TRUTH = [(42.0, 900.0, 0.22, 0.35), (43.1, 500.0, 0.3, 0.8)]
BACKGROUND = [120.0, -25.0, 8.0]
X = 41 + 0.01 * np.arange(301)
STARTS = [
    {"position": 42.03, "intensity": 780, "fwhm": 0.26, "shape": "pV", "eta": 0.5},
    {"position": 43.07, "intensity": 420, "fwhm": 0.26, "shape": "pV"},
]


def truth_pattern():
    y = chebyshev(X, BACKGROUND, X[0], X[-1]) + sum(pv_doublet(X, *line) for line in TRUTH)
    return tessaly.Pattern(X, y, sample="pV on a background")


@pytest.mark.parametrize("method", ["lm", "gn"])
def test_a_pattern_of_known_truth_gives_its_curves_and_background_back(method):
    """Exact data: the refinement from a rough start reaches the truth to
    the precision its stops allow (the last steps converge quadratically;
    the values land within about 1e-10 of the truth, the tolerances leave
    a hundredfold), and the arrays are the model written here."""
    pattern = truth_pattern()
    result = tessaly.refine(pattern, STARTS, background=3, method=method)
    assert result["outcome"] == "converged"
    for curve, (c, h, f, eta) in zip(result["curves"], TRUTH):
        assert curve["shape"] == "pV/pV" and curve["status"] == "Variable"
        assert curve["position"] == pytest.approx(c, abs=1e-8)
        assert curve["intensity"] == pytest.approx(h, rel=1e-8)
        assert curve["fwhm"] == pytest.approx(f, rel=1e-8)
        assert curve["eta"] == pytest.approx(eta, abs=1e-8)
        assert curve["sigma_eta"] is not None
    background = result["background"]
    assert (background["terms"], background["refined"]) == (3, True)
    np.testing.assert_allclose(background["coefficients"], BACKGROUND, rtol=0, atol=1e-6)
    assert len(background["sigmas"]) == 3

    x = result["two_theta"]
    np.testing.assert_array_equal(x, X)
    # The arrays against the model written here at the refined values
    # (doubles against 80-bit reals: 1e-12 of the largest value).
    bkg = chebyshev(x, background["coefficients"], x[0], x[-1])
    np.testing.assert_allclose(result["background_profile"], bkg, rtol=0, atol=1e-12 * bkg.max())
    for k, curve in enumerate(result["curves"]):
        mine = pv_doublet(x, curve["position"], curve["intensity"], curve["fwhm"], curve["eta"])
        np.testing.assert_allclose(result["curve_profiles"][k], mine, rtol=0, atol=1e-12 * mine.max())
    calc = result["calculated"]
    np.testing.assert_allclose(result["curve_profiles"].sum(axis=0) + result["background_profile"], calc,
                               rtol=0, atol=1e-12 * calc.max())

    # A result starts the next refinement as it is: curves and background.
    again = tessaly.refine(pattern, result["curves"], background=result["background"], method=method)
    assert again["outcome"] == "converged"
    for a, b in zip(again["curves"], result["curves"]):
        assert a["position"] == pytest.approx(b["position"], abs=1e-6)
        assert a["eta"] == pytest.approx(b["eta"], abs=1e-6)


def test_kept_eta_and_kept_background_stay_as_given():
    """A Fixed curve keeps its eta with its other values; a background whose
    refined is False keeps its coefficients."""
    pattern = truth_pattern()
    fixed = dict(STARTS[1], position=43.1, intensity=500.0, fwhm=0.3, eta=0.8, status="Fixed")
    kept = {"refined": False, "coefficients": BACKGROUND}
    result = tessaly.refine(pattern, [STARTS[0], fixed], background=kept)
    assert result["outcome"] == "converged"
    free, held = result["curves"]
    assert (held["status"], held["eta"], held["sigma_eta"]) == ("Fixed", 0.8, None)
    assert result["background"]["refined"] is False
    assert result["background"]["coefficients"] == BACKGROUND
    # With everything else at the truth, the free curve finds its own.
    assert free["eta"] == pytest.approx(TRUTH[0][3], abs=1e-6)
    assert free["position"] == pytest.approx(TRUTH[0][0], abs=1e-6)
    assert result["statistics"]["parameters"] == 4


def test_without_a_background_there_is_no_background_key(fixtures):
    pattern = tessaly.read_pattern(fixtures / "two.dat")
    result = tessaly.refine(pattern, [{"position": 30.0, "intensity": 900, "fwhm": 0.3}], range=(29, 31))
    assert "background" not in result and "background_profile" not in result
    assert "eta" not in result["curves"][0]


@pytest.fixture
def profiles(tmp_path):
    """A pseudo-Voigt doublet and a G/L one on a background, counts to 0.1
    with a ripple for the noise, and initial-values files for it."""
    values = np.round(chebyshev(X, BACKGROUND, X[0], X[-1]) + pv_doublet(X, *TRUTH[0])
                      + pseudo_voigt(X, 43.1, 500, 0.3, 0) + pseudo_voigt(X, alpha2_position(43.1), 250, 0.3, 1), 1)
    values = np.round(values * (1 + 0.02 * np.sin(1.7 * np.arange(301))), 1)
    write_pattern(tmp_path / "pv.dat", 41, 0.01, list(values))
    curves = [STARTS[0], {"position": 43.07, "intensity": 420, "fwhm": 0.26, "shape": "G/L"}]
    write_kv(tmp_path / "plain.KV2", "pv.dat", 41.0, 44.0, curves)
    write_kv(tmp_path / "series.KV2", "pv.dat", 41.0, 44.0, curves, background=(True, [110.5, -20.25, 6.0]))
    write_kv(tmp_path / "kept.KV2", "pv.dat", 41.0, 44.0, curves, background=(False, [110.5, -20.25, 6.0]))
    return tmp_path, curves


# (initial-values file, batch words, background of refine(pattern, ...), keywords of both)
PATTERN_CASES = [
    ("plain.KV2", [], None, {}),
    ("plain.KV2", ["--background", "2"], 2, {"method": "lm"}),
    ("plain.KV2", ["--background", "3"], 3, {"weights": "counts"}),
    ("series.KV2", [], {"coefficients": [110.5, -20.25, 6.0]}, {"method": "lm", "weights": "counts"}),
    ("kept.KV2", [], {"refined": False, "coefficients": [110.5, -20.25, 6.0], "terms": 3}, {}),
]


@pytest.mark.parametrize("name,words,background,keywords", PATTERN_CASES,
                         ids=[f"{c[0]} {c[1]} {c[3]}" for c in PATTERN_CASES])
def test_pseudo_voigt_and_background_are_the_batch_s_number_for_number(profiles, name, words, background,
                                                                      keywords):
    folder, curves = profiles
    flags = [w for k, v in keywords.items() for w in (f"--{k}", v)]
    status, objects = run_batch(["run", name, "--no-save", "--simplex", "never"] + words + flags, folder)
    assert "error" not in objects[0], objects
    pattern = tessaly.read_pattern(folder / "pv.dat")
    result = tessaly.refine(pattern, curves, range=(41, 44), background=background, **keywords)
    assert without_arrays(result) == dict(objects[0], file=str(folder / "pv.dat"))
    # The file form, too: the batch's own run.
    options = dict(keywords, simplex="never")
    if words:
        options["background"] = int(words[1])
    assert without_arrays(tessaly.refine(folder / name, **options)) == dict(objects[0], file=str(folder / name))
    if "background" in objects[0]:
        np.testing.assert_allclose(result["curve_profiles"].sum(axis=0) + result["background_profile"],
                                   result["calculated"], rtol=1e-12)


def test_the_proposal_with_pseudo_voigt_lines_and_a_background_is_guess_s(profiles):
    """propose(shape="pv", background=2) lists what tessaly-batch guess
    --shape pv --background 2 does; refined on a background of 2 terms it
    gives run's result on a file of the proposal's numbers, and run
    --guess's (which keeps the proposal's 80-bit values) to 1e-12."""
    folder, _ = profiles
    status, proposed = run_batch(["guess", "pv.dat", "--shape", "pv", "--background", "2", "--out-dir", "guess"],
                                 folder)
    pattern = tessaly.read_pattern(folder / "pv.dat")
    curves = tessaly.propose(pattern, shape="pv", background=2)
    assert curves == proposed[0]["curves"]
    assert all(c["shape"] == "pV/pV" and 0 <= c["eta"] <= 1 for c in curves)
    write_kv(folder / "proposed.KV2", "pv.dat", 41.0, 44.0, curves)
    status, objects = run_batch(["run", "proposed.KV2", "--no-save", "--method", "lm", "--background", "2"],
                                folder)
    result = tessaly.refine(pattern, curves, background=2, method="lm", simplex="auto")
    assert without_arrays(result) == dict(objects[0], file=str(folder / "pv.dat"))
    status, objects = run_batch(["run", "--guess", "auto", "pv.dat", "--no-save", "--shape", "pv",
                                 "--background", "2"], folder)
    assert_close(without_arrays(result), dict(objects[0], file=str(folder / "pv.dat")), 1e-12)
    assert tessaly.propose(pattern, shape="L")[0]["shape"] == "L/L"


@pytest.mark.parametrize("curve,message", [
    ({"shape": "pV", "eta": 1.5}, "curve 1: eta is the Lorentzian fraction of a pseudo-Voigt curve, from 0"),
    ({"shape": "pV", "eta": "0.3"}, "curve 1: eta must be a number"),
    ({"shape": "G/G", "eta": 0.3}, "curve 1: eta belongs to a pseudo-Voigt curve"),
    ({"shape": "pV/G"}, "curve 1: shape 'pV/G' is none of"),
])
def test_bad_pseudo_voigt_curves(curve, message):
    with pytest.raises(tessaly.Error) as caught:
        tessaly.refine(truth_pattern(), [dict(STARTS[0], **curve)])
    assert str(caught.value).startswith(message)


@pytest.mark.parametrize("background,message", [
    (7, 'background takes a number of terms from 0 to 6, not "7"'),
    ("2", "background takes a number of terms from 0 to 6 or a background dict"),
    ({"terms": 2}, "background has no coefficients"),
    ({"coefficients": [1.0] * 7}, "background: 1 to 6 coefficients, not 7"),
    ({"coefficients": [1.0, float("inf")]}, "background: coefficient 1 must be a finite number"),
    ({"coefficients": [1.0, 2.0], "terms": 3}, "background: 3 terms but 2 coefficients"),
    ({"coefficients": [1.0], "refined": 1}, "background: refined takes True or False"),
    ({"coefficients": [1.0], "offset": 1}, "background: unknown key 'offset'"),
])
def test_bad_backgrounds(background, message):
    with pytest.raises(tessaly.Error) as caught:
        tessaly.refine(truth_pattern(), STARTS, background=background)
    assert str(caught.value).startswith(message)


def test_bad_backgrounds_of_a_file(profiles):
    folder, _ = profiles
    with pytest.raises(TypeError, match="an initial-values file brings its own series"):
        tessaly.refine(folder / "plain.KV2", background={"coefficients": [1.0]})
    with pytest.raises(tessaly.Error) as caught:
        tessaly.refine(folder / "plain.KV2", background=2, subtract_bkg=True)
    assert str(caught.value).startswith("subtract_bkg and background together are meaningless: the background is "
                                        "either subtracted before the refinement or refined with the curves")


def test_initial_values_with_pseudo_voigt_curves_and_a_background(profiles):
    """write_initial_values writes the profile block; the programs read
    back the etas and the series, to the 15 digits the file holds."""
    folder, curves = profiles
    series = {"refined": False, "coefficients": [110.5, -20.25, 6.0]}
    tessaly.write_initial_values(folder / "written.KV2", folder / "pv.dat", curves, (41, 44), background=series)
    text = (folder / "written.KV2").read_bytes().decode()
    block = text[text.index("Begin profiles"):].split("\r\n")
    assert block[0] == "Begin profiles" and block[-2:] == ["End profiles", ""]
    assert block[1].startswith("Eta of curve 1:") and float(block[1].split(":")[1]) == 0.5
    assert block[2:4] == ["Background terms: 3", "Background refined: 0"]
    assert [float(line.split(":")[1]) for line in block[4:7]] == series["coefficients"]
    status, objects = run_batch(["model", "written.KV2"], folder)
    assert objects[0]["background"]["coefficients"] == series["coefficients"]
    assert objects[0]["background"]["refined"] is False
    assert objects[0]["curves"][0]["eta"] == 0.5


def test_the_background_array_is_the_fit_file_column(profiles):
    """save=True: the .FIT file's fourth column is the background, and the
    arrays are its columns at full precision (the file rounds 2-theta to
    3 decimals and counts to 1: half a unit of that decimal apart at most)."""
    folder, _ = profiles
    result = tessaly.refine(folder / "series.KV2", save=True, out_dir=folder / "out")
    with open(folder / "out" / "pv.FIT", newline="") as f:
        lines = f.read().split("\r\n")
    assert lines[1].endswith("on a background of 3 terms (column 4)")
    columns = np.array([[float(v) for v in line.split()] for line in lines[3:-1]])
    assert columns.shape == (len(result["two_theta"]), 4 + len(result["curves"]))
    arrays = [result["two_theta"], result["observed"], result["calculated"], result["background_profile"],
              *result["curve_profiles"]]
    for k, (array, half_unit) in enumerate(zip(arrays, [0.0005] + [0.05] * (len(arrays) - 1))):
        np.testing.assert_allclose(array, columns[:, k], rtol=0, atol=half_unit + 1e-9, err_msg=f"column {k + 1}")
