"""Tessaly: decomposition of X-ray powder diffraction patterns into K-alpha doublets.

The engine of the Tessaly windows and of tessaly-batch, on NumPy arrays:
the same refinements (Gauss-Newton least squares or the damped
Levenberg-Marquardt method, with the nonlinear simplex to fall back on),
in 80-bit extended precision, giving the same numbers to the last digit.

    import tessaly
    pattern = tessaly.read_pattern("quartz.xrdml")      # any instrument format
    start = tessaly.propose(pattern, range=(26, 27.5), shape="pv", background=2)
    result = tessaly.refine(pattern, start, range=(26, 27.5), background=2, method="lm",
                            weights="counts")
    result["outcome"], result["curves"][0]["eta"], result["statistics"]["reduced_chi2"]
    result["two_theta"], result["observed"], result["calculated"], result["curve_profiles"]
    result["background"]["coefficients"], result["background_profile"]

    result = tessaly.refine("start.KV4")   # an initial-values file, as tessaly-batch run

Functions:
    read_pattern(path, block=None, resample=False) -> Pattern
    refine(kv_path, **options) -> dict
    refine(pattern, curves, range=None, method="gn", weights="none", background=None, ...) -> dict
    propose(pattern, curves="auto", range=None, shape="G", background=None) -> list of dict
    smooth(pattern, half_width) -> Pattern
    subtract_background(pattern) -> Pattern
    write_initial_values(path, pattern_path, curves, range, background=None) -> None

Classes:
    Pattern   a pattern at a constant step, from a file or from arrays
    Error     bad input (a ValueError), with tessaly-batch's message

Nothing is written unless asked (refine(..., save=True) or
write_initial_values). A refinement releases the interpreter's lock, so
threads refine different patterns at once; Ctrl+C (KeyboardInterrupt)
stops a refinement at its next iteration, which then returns the values of
its last completed iteration with the outcome "stopped".
"""

import json as _json
import math as _math
import numbers as _numbers
import os as _os

from . import _core
from ._core import Error, Pattern

__all__ = [
    "Error",
    "Pattern",
    "propose",
    "read_pattern",
    "refine",
    "smooth",
    "subtract_background",
    "write_initial_values",
]

__version__ = "@PROJECT_VERSION@"

Error.__module__ = "tessaly"
Pattern.__module__ = "tessaly"

# The keywords of refine() and the tessaly-batch options they stand for;
# a value is checked by the batch's own parser, with its messages.
_RUN_OPTIONS = {
    "radiation": "--radiation",
    "alpha1_only": "--alpha1-only",
    "simplex": "--simplex",
    "max_iter": "--max-iter",
    "method": "--method",
    "weights": "--weights",
    "background": "--background",
    "scherrer": "--scherrer",
}
_FILE_OPTIONS = dict(
    _RUN_OPTIONS,
    block="--block",
    resample="--resample",
    smooth="--smooth",
    subtract_bkg="--subtract-bkg",
    output_level="--output-level",
    out_dir="--out-dir",
)
_FLAGS = {"alpha1_only", "resample", "subtract_bkg"}

# Curve keys: what a curve is made of, and what a result adds to it (taken
# back without a word, so that refined curves start the next refinement).
_CURVE_KEYS = ("position", "intensity", "fwhm", "shape", "status", "eta")
_RESULT_KEYS = {
    "position_alpha2", "area", "contribution", "sigma_position", "sigma_intensity", "sigma_fwhm",
    "sigma_eta", "integral_breadth", "scherrer_nm", "scherrer_width",
}
# The shape choices of the core: 0 Gaussian, 1 Lorentzian, 2 pseudo-Voigt
# (both lines of a doublet, with the curve's one eta).
_PV = 2
_DOUBLET_SHAPES = {"L/L": (1, 1), "L/G": (1, 0), "G/L": (0, 1), "G/G": (0, 0), "PV/PV": (_PV, _PV), "PV": (_PV, _PV)}
_SINGLE_SHAPES = {"L": 1, "G": 0, "PV": _PV}
_STATUSES = {"variable": 0, "fixed": 1, "fixed pos.": 2, "fixed pos": 2}
# The Lorentzian fraction a pseudo-Voigt curve without an eta starts from,
# as a new curve of the windows does: half and half.
_DEFAULT_ETA = 0.5
_MAX_BKG_TERMS = 6


def _path(path, what="path"):
    """The bytes of a path (str, bytes or os.PathLike), as the system names the file."""
    try:
        return _os.fsencode(path)
    except TypeError:
        raise TypeError(f"{what} must be a str, bytes or os.PathLike, not {type(path).__name__}") from None


def _text(value):
    return value if isinstance(value, str) else str(value)


def _option_words(options, allowed, subcommand):
    """The words of a tessaly-batch command line for the keyword options."""
    words = [subcommand]
    for name, value in options.items():
        if name not in allowed:
            raise TypeError(f"unknown option {name!r}; the options here are: {', '.join(sorted(allowed))}")
        if value is None:
            continue
        if name in _FLAGS:
            if not isinstance(value, bool):
                raise TypeError(f"{name} takes True or False, not {value!r}")
            if value:
                words.append(allowed[name])
            continue
        if isinstance(value, bool):
            raise TypeError(f"{name} takes a value, not {value!r}")
        if name == "out_dir":
            value = _os.fsdecode(value)
        words.append(f"{allowed[name]}={_text(value)}")
    return words


def _result(text, arrays, file):
    obj = _json.loads(text)
    if "error" in obj:
        raise Error(obj["error"])
    if file is not _KEEP:
        obj["file"] = file
    obj.update(arrays)
    return obj


_KEEP = object()


def _number(index, key, value):
    if isinstance(value, bool) or not isinstance(value, _numbers.Real):
        raise Error(f"curve {index}: {key} must be a number, not {value!r}")
    value = float(value)
    if not _math.isfinite(value):
        raise Error(f"curve {index}: {key} must be a finite number, not {value!r}")
    return value


def _curves(curves, alpha1_only):
    """Curve dicts checked and turned into the tuples of the core."""
    if isinstance(curves, dict):
        curves = [curves]
    try:
        curves = list(curves)
    except TypeError:
        raise Error(f"curves must be a list of dicts, not {type(curves).__name__}") from None
    if not 1 <= len(curves) <= 6:
        raise Error(f"curves: 1 to 6 curves, not {len(curves)}")
    taken = []
    for index, curve in enumerate(curves, start=1):
        if not hasattr(curve, "keys"):
            raise Error(f"curve {index} must be a dict with position, intensity and fwhm, not {curve!r}")
        for key in curve.keys():
            if key not in _CURVE_KEYS and key not in _RESULT_KEYS:
                raise Error(f"curve {index}: unknown key {key!r}; a curve takes {', '.join(_CURVE_KEYS)}")
        for key in ("position", "intensity", "fwhm"):
            if key not in curve:
                raise Error(f"curve {index} has no {key}")
        position = _number(index, "position", curve["position"])
        intensity = _number(index, "intensity", curve["intensity"])
        fwhm = _number(index, "fwhm", curve["fwhm"])
        shape = curve.get("shape")
        if shape is None:
            shape = "G" if alpha1_only else "G/G"
        if not isinstance(shape, str):
            raise Error(f"curve {index}: shape must be a text such as \"G/G\", not {shape!r}")
        key = shape.strip().upper()
        if alpha1_only and key in _SINGLE_SHAPES:
            alpha1, alpha2 = _SINGLE_SHAPES[key], 0
        elif key in _DOUBLET_SHAPES:
            alpha1, alpha2 = _DOUBLET_SHAPES[key]
        elif key in _SINGLE_SHAPES:
            raise Error(f"curve {index}: shape {shape!r} is a K-alpha1 line alone; a doublet takes two "
                        "shapes, such as \"G/G\" (alpha1_only=True refines K-alpha1 lines alone)")
        else:
            raise Error(f"curve {index}: shape {shape!r} is none of L/L, L/G, G/L, G/G, L, G, pV/pV, pV")
        eta = _DEFAULT_ETA
        if alpha1 == _PV:
            if "eta" in curve:
                eta = _number(index, "eta", curve["eta"])
                if not 0 <= eta <= 1:
                    raise Error(f"curve {index}: eta is the Lorentzian fraction of a pseudo-Voigt curve, "
                                f"from 0 (Gaussian) to 1 (Lorentzian), not {curve['eta']!r}")
        elif "eta" in curve:
            raise Error(f"curve {index}: eta belongs to a pseudo-Voigt curve (shape \"pV\"), not to one of "
                        f"shape {shape!r}")
        status = curve.get("status", "Variable")
        if isinstance(status, str) and status.strip().lower() in _STATUSES:
            status = _STATUSES[status.strip().lower()]
        elif isinstance(status, int) and not isinstance(status, bool) and status in (0, 1, 2):
            pass
        else:
            raise Error(f"curve {index}: status {status!r} is none of \"Variable\", \"Fixed\", \"Fixed Pos.\"")
        taken.append((position, intensity, fwhm, alpha1, alpha2, status, eta))
    return taken


def _range(range_):
    if range_ is None:
        return None
    try:
        lo, hi = range_
        return float(lo), float(hi)
    except (TypeError, ValueError):
        raise Error(f"range takes two limits (A, B) in degrees 2-theta, not {range_!r}") from None


def _background(background):
    """(N for --background, or None; the series to start from, or None)."""
    if background is None:
        return None, None
    if isinstance(background, _numbers.Integral) and not isinstance(background, bool):
        return int(background), None
    if not hasattr(background, "keys"):
        raise Error(f"background takes a number of terms from 0 to {_MAX_BKG_TERMS} or a background dict "
                    f"(terms, refined, coefficients: a result's), not {background!r}")
    for key in background.keys():
        if key not in ("terms", "refined", "coefficients", "sigmas"):
            raise Error(f"background: unknown key {key!r}; a background takes terms, refined, coefficients")
    if "coefficients" not in background:
        raise Error("background has no coefficients")
    coefficients = background["coefficients"]
    if isinstance(coefficients, (str, bytes)) or not hasattr(coefficients, "__iter__"):
        raise Error(f"background: coefficients must be a list of numbers, not {coefficients!r}")
    coefficients = list(coefficients)
    if not 1 <= len(coefficients) <= _MAX_BKG_TERMS:
        raise Error(f"background: 1 to {_MAX_BKG_TERMS} coefficients, not {len(coefficients)}")
    taken = []
    for k, c in enumerate(coefficients):
        if isinstance(c, bool) or not isinstance(c, _numbers.Real) or not _math.isfinite(c):
            raise Error(f"background: coefficient {k} must be a finite number, not {c!r}")
        taken.append(float(c))
    terms = background.get("terms", len(taken))
    if terms != len(taken):
        raise Error(f"background: {terms!r} terms but {len(taken)} coefficients")
    refined = background.get("refined", True)
    if not isinstance(refined, bool):
        raise Error(f"background: refined takes True or False, not {refined!r}")
    return None, (refined, taken)


def _pattern(pattern, what="pattern"):
    if not isinstance(pattern, Pattern):
        raise TypeError(f"{what} must be a tessaly.Pattern (read_pattern() or Pattern(two_theta, intensity)), "
                        f"not {type(pattern).__name__}")
    return pattern


def read_pattern(path, block=None, resample=False):
    """Read a powder pattern from a file, whatever wrote it.

    path      Tessaly's own pattern file, or an instrument's file read through
              xylib (XRDML, Bruker RAW and UXD, Philips RD/UDF, Rigaku DAT,
              Sietronics CPI, GSAS, RIET7, DBWS, CSV/TSV, .xy columns): the
              content decides, not the name.
    block     the scan taken from a file that holds several (from 1;
              None: the first). pattern.note says which was taken.
    resample  put a pattern whose angles are not at a constant step onto
              one by linear interpolation, instead of refusing it.

    Returns a Pattern. Raises tessaly.Error, naming the file and the cause,
    when the file cannot be read or its angles are not at a constant step.
    """
    if block is None:
        block = 1
    if isinstance(block, bool) or not isinstance(block, int) or block < 1:
        raise Error(f"block takes a scan number from 1, not {block!r}")
    return _core.read_pattern(_path(path), int(block), bool(resample))


def refine(source, curves=None, range=None, **options):
    """Refine curves on a pattern; returns the result as a dict.

    refine(kv_path, **options)
        Refines an initial-values file (.KV1 to .KV6) exactly as
        `tessaly-batch run FILE --json` does, on the pattern the file names.
        Options (tessaly-batch's, as keywords): method="gn"|"lm",
        weights="none"|"counts", simplex="auto"|"never" (default "auto", as
        the batch), max_iter=100, radiation="Cu"|"Co"|"Fe"|"Mo"|"Cr"
        (default Cu, or the anode the pattern file names),
        alpha1_only=False, scherrer=K (adds scherrer_nm), background=N
        (the file's own series when it has N terms, else N terms from the
        lower hull of the range; 0 removes it), block=N, resample=False,
        smooth=W, subtract_bkg=False; and what is written: save=False
        (True writes the .KVn and .FIT at a normal end),
        output_level="none" ("maxi" or "mini" write the .LST listing,
        with save=False too), out_dir=None (beside the pattern).

    refine(pattern, curves, range=None, method="gn", weights="none",
           background=None, simplex="never", radiation=None,
           alpha1_only=False, max_iter=100, scherrer=None)
        Refines `curves` on a Pattern. curves: a list of 1 to 6 dicts with
        position (K-alpha1, degrees 2-theta), intensity (K-alpha1 height,
        counts), fwhm (degrees), shape ("G/G" default, "L/L", "L/G", "G/L",
        "pV"; "G", "L" or "pV" with alpha1_only=True), eta (pseudo-Voigt
        curves only: the Lorentzian fraction, 0 Gaussian to 1 Lorentzian,
        shared by both lines; default 0.5) and status ("Variable" default,
        "Fixed Pos.", "Fixed"); the curves of a result or of propose() do.
        A pseudo-Voigt curve's eta is refined with its intensity and width
        (Variable, Fixed Pos.) or kept with them (Fixed).
        range: (A, B) degrees 2-theta, cut to the pattern; None: all of it.
        background: None (or 0), no background: the curves alone describe
        the pattern; N (1 to 6), a Chebyshev series of N terms over the
        range, refined with the curves, starting from the lower hull of
        the range as "Calculate bkg" proposes it; or the background dict
        of a result (terms, refined, coefficients), which starts from its
        coefficients (on the same range) and is kept unchanged when its
        refined is False.
        radiation: None takes the pattern's. Nothing is written.

    Both take weights: "none" (the default) takes every point alike;
    "counts" weights each point by its counting statistics,
    w = 1 / max(observed, 1), for patterns of raw counts: the normal
    equations, the damped steps, rwp, the uncertainties and chi2 use them.

    Both take progress=None: a callable, called with the text the windows'
    status panel shows before each step ("Iteration: 3", "Least-squares
    polish: step 1"), on the refining thread. An exception it raises stops
    the refinement there (as Ctrl+C does) and is then raised by refine();
    a KeyboardInterrupt is a stop like any other.

    The dict is the JSON object of tessaly-batch run, key for key and number
    for number: file, method, weighting ("none" or "counts"), outcome
    ("converged", "iteration limit", "singular", "diverged", "stopped"),
    iterations, fit_quality (percent), simplex (None or exit, iterations,
    fit_quality and polish: None or result, steps, fit_quality of the
    least-squares test of its end), warnings, curves (position, intensity, fwhm, shape, status,
    position_alpha2, area, contribution, sigma_position, sigma_intensity,
    sigma_fwhm, eta and sigma_eta for a pseudo-Voigt curve only,
    integral_breadth, scherrer_nm, scherrer_width), with a background
    background (terms, refined, coefficients c_0 first in counts, sigmas),
    and statistics (fit_quality, rp, rwp, residual_sum, residual_per_dof,
    points, parameters, chi2 and reduced_chi2, None unless
    weights="counts"); docs/results-table.md defines each. It adds float64
    arrays over the fitted range, the columns of the .FIT file at full
    precision: two_theta, observed, calculated, curve_profiles (one row per
    curve) and, with a background, background_profile (the series; the
    calculated pattern is the curves' profiles plus it). Curves come in
    the order the refinement keeps them: Variable, Fixed Pos., Fixed.

    A refinement that fails (a singular matrix or a divergence without the
    simplex, a simplex that diverged) returns its outcome with the start
    values, as the windows show them then. Ctrl+C stops the refinement at
    its next iteration, as Escape does in the windows: it returns the
    values of the last completed iteration (during the simplex, the lowest
    point it evaluated) with the outcome "stopped" (simplex exit "stopped"
    during the simplex); stop a loop over many patterns on that outcome.

    Raises tessaly.Error with tessaly-batch's message for a file, pattern,
    curve or option it cannot take.
    """
    progress = options.pop("progress", None)
    if progress is not None and not callable(progress):
        raise TypeError(f"progress takes a callable (or None), not {progress!r}")
    if isinstance(source, Pattern):
        if curves is None:
            raise TypeError("refine(pattern, curves): the curves are missing (propose() gives starting curves)")
        options.setdefault("simplex", "never")
        alpha1_only = options.get("alpha1_only") or False
        options["background"], start = _background(options.get("background"))
        words = _option_words(options, _RUN_OPTIONS, "run") + ["--no-save", "--output-level=none", "--json", "--", "-"]
        text, arrays = _core.refine_pattern(words, source, _curves(curves, alpha1_only), _range(range), start,
                                            progress)
        return _result(text, arrays, source.source)
    if curves is not None or range is not None:
        raise TypeError("refine(kv_path, **options): an initial-values file brings its own curves and range; "
                        "refine(pattern, curves, range=...) takes them from the script")
    path = _path(source, "source")
    background = options.get("background")
    if background is not None and (isinstance(background, bool) or not isinstance(background, _numbers.Integral)):
        raise TypeError(f"refine(kv_path): background takes a number of terms (0 to {_MAX_BKG_TERMS}), not "
                        f"{background!r}; an initial-values file brings its own series")
    save = options.pop("save", False)
    if not isinstance(save, bool):
        raise TypeError(f"save takes True or False, not {save!r}")
    options.setdefault("output_level", "none")
    words = _option_words(options, _FILE_OPTIONS, "run") + ["--json"]
    if not save:
        words.append("--no-save")
        if options["output_level"] != "none":
            # A listing asked for is written without the results files.
            words.append("--listing")
    words += ["--", _os.fsdecode(path)]
    out_dir = options.get("out_dir")
    if out_dir is not None and (save or options["output_level"] != "none"):
        # As tessaly-batch: the output folder is made when missing.
        _os.makedirs(out_dir, exist_ok=True)
    text, arrays = _core.refine_file(words, path, progress)
    return _result(text, arrays, _KEEP)


def propose(pattern, curves="auto", range=None, shape="G", background=None, *, radiation=None,
            alpha1_only=False):
    """Propose starting curves from a pattern, as "Propose curves" does.

    The peaks of the fitted range that stand above the counting noise,
    measured above the background "Calculate bkg" would propose, each taken
    as one K-alpha1/K-alpha2 doublet (or a K-alpha1 line alone with
    alpha1_only=True), Variable.

    pattern      a Pattern
    curves       "auto" (as many as found, up to six) or 1 to 6: the
                 strongest by area
    range        (A, B) degrees 2-theta, cut to the pattern; None: all of it
    shape        the line shape proposed: "G" (Gaussian, G/G), "L"
                 (Lorentzian, L/L) or "pv" (pseudo-Voigt, with the
                 Lorentzian fraction eta the search measured for each peak)
    background   N (1 to 6): the curves are meant to be refined on a
                 background series of N terms (refine(..., background=N)):
                 the search describes the background near each group of
                 peaks together with the peaks, so that the tails of the
                 lines do not become curves of their own, and keeps a peak
                 only when a series of N terms under the peaks still needs
                 it. None or 0: the lower hull under the peaks is the
                 background, as "Propose curves" measures it.
    radiation    None takes the pattern's; places each K-alpha2 line

    Returns a list of curve dicts in increasing position (position,
    intensity, fwhm, shape, status, eta for pseudo-Voigt curves,
    position_alpha2, area, contribution, integral_breadth, scherrer_nm,
    scherrer_width), as tessaly-batch guess --shape --background lists
    them; refine(pattern, curves, background=N) takes it as it is and
    starts the series from the lower hull of the range, as tessaly-batch
    run --guess does. Raises tessaly.Error when no peak stands above the
    noise.
    """
    _pattern(pattern)
    if isinstance(background, bool) or (background is not None and not isinstance(background, _numbers.Integral)):
        raise Error(f"background takes a number of terms from 0 to {_MAX_BKG_TERMS}, not {background!r}")
    words = _option_words({"radiation": radiation, "alpha1_only": alpha1_only, "shape": shape,
                           "background": background},
                          {"radiation": "--radiation", "alpha1_only": "--alpha1-only", "shape": "--shape",
                           "background": "--background"}, "guess")
    words += [f"--curves={_text(curves)}", "--", "-"]
    return _json.loads(_core.propose(words, pattern, _range(range)))


def smooth(pattern, half_width):
    """Smooth a pattern as "Smooth data" does; returns a new Pattern.

    Each intensity becomes the value at its point of a cubic fitted by least
    squares to the window of 2 * half_width + 1 points around it (half_width
    1 to 12), in increasing order and on the values already smoothed, over
    the whole pattern (as tessaly-batch --smooth).
    """
    _pattern(pattern)
    if isinstance(half_width, bool) or not isinstance(half_width, int):
        raise Error(f"smooth takes a half-width from 1 to 12 points, not {half_width!r}")
    return _core.smooth(pattern, ["run", f"--smooth={half_width}", "-"])


def subtract_background(pattern):
    """Subtract the background "Calculate bkg" proposes; returns a new Pattern.

    As "Subtract bkg" does before any hand editing (and tessaly-batch
    --subtract-bkg): the anchors on the lower convex hull of the pattern,
    each lifted by half its counting deviation, the smooth curve through
    them, subtracted from every point, a result below 0 taken as 0.
    """
    return _core.subtract_background(_pattern(pattern))


def write_initial_values(path, pattern_path, curves, range, *, background=None, radiation=None, alpha1_only=False,
                         block=None, resample=False):
    """Write an initial-values file (.KVn) that the windows and tessaly-batch read.

    path          the file to write (whole or not at all), such as "start.KV4"
    pattern_path  the pattern file it names (or a Pattern read from a file):
                  read here as the programs will read it (block, resample),
                  so that the reliability line holds the curves' fit quality
    curves        1 to 6 curve dicts, as refine() takes them
    range         (A, B) the fitted range, degrees 2-theta, cut to the pattern
    background    None: none; N: a series of N terms (0 to 6) from the lower
                  hull of the range; or a result's background dict, its
                  coefficients on this range

    The file holds the pattern's full path, the range, and five lines a
    curve with alpha1_only=True, six otherwise; with a pseudo-Voigt curve
    or a background, the profile block after the reliability line holds
    the etas and the series (docs/file-formats.md). Raises tessaly.Error
    when the pattern cannot be read or a curve or the range cannot be
    taken; nothing is written then.
    """
    if isinstance(pattern_path, Pattern):
        if pattern_path.source is None:
            raise Error("pattern_path: a pattern made from arrays has no file for the initial values to name")
        pattern_path = pattern_path.source
    if range is None:
        raise Error("range takes two limits (A, B) in degrees 2-theta, not None")
    terms, start = _background(background)
    options = {"radiation": radiation, "alpha1_only": alpha1_only, "block": block, "resample": resample,
               "background": terms}
    allowed = {"radiation": "--radiation", "alpha1_only": "--alpha1-only", "block": "--block",
               "resample": "--resample", "background": "--background"}
    words = _option_words(options, allowed, "guess") + ["--", "-"]
    _core.write_initial_values(_path(path), words, _path(pattern_path, "pattern_path"),
                               _curves(curves, alpha1_only), _range(range), start)
