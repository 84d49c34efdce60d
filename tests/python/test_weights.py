"""weights="counts": the refinement minimises the counting-weighted sum of
squares, and its chi2, rwp and uncertainties are those of that sum, each
checked by a second implementation of the doublet model written here."""

import numpy as np
import pytest

import tessaly
from conftest import TWO_STARTS, alpha2_position

RANGE = (28.5, 33.5)
KEYS = ("position", "intensity", "fwhm")


def doublets(x, values, shapes):
    """Each curve's K-alpha1 line (position, height, FWHM) and its K-alpha2
    line at Bragg's angle for the copper ratio, half as high, as wide."""
    y = np.zeros_like(x)
    for (c, h, f), shape in zip(values.reshape(-1, 3), shapes):
        for letter, centre, height in ((shape[0], c, h), (shape[-1], alpha2_position(c), h / 2)):
            if letter == "L":
                y += height / (1 + 4 * (x - centre) ** 2 / f ** 2)
            else:
                y += height * np.exp(-4 * np.log(2) * (x - centre) ** 2 / f ** 2)
    return y


def values_of(result):
    return np.array([[c[k] for k in KEYS] for c in result["curves"]], dtype=float).ravel()


def jacobian(x, values, shapes):
    """Central differences of the model, step 1e-6 of each value."""
    J = np.empty((len(x), len(values)))
    for i in range(len(values)):
        e = np.zeros(len(values))
        e[i] = 1e-6 * max(abs(values[i]), 1)
        J[:, i] = (doublets(x, values + e, shapes) - doublets(x, values - e, shapes)) / (2 * e[i])
    return J


@pytest.mark.parametrize("method", ["gn", "lm"])
def test_counting_weights_refine_to_the_weighted_minimum(fixtures, method):
    pattern = tessaly.read_pattern(fixtures / "two.dat")
    result = tessaly.refine(pattern, TWO_STARTS, range=RANGE, method=method, weights="counts")
    assert (result["weighting"], result["outcome"]) == ("counts", "converged")
    x, obs, calc = result["two_theta"], result["observed"], result["calculated"]
    shapes = [c["shape"] for c in result["curves"]]
    values = values_of(result)
    # The model written here gives the calculated pattern (doubles against
    # the engine's 80-bit reals: far below 1e-12 of the highest count).
    np.testing.assert_allclose(doublets(x, values, shapes), calc, rtol=0, atol=1e-12 * calc.max())

    w = 1 / np.maximum(obs, 1)
    stats = result["statistics"]
    dof = stats["points"] - stats["parameters"]
    chi2 = np.sum(w * (obs - calc) ** 2)
    # Sums of a few hundred doubles: 1e-12 relative.
    assert stats["chi2"] == pytest.approx(chi2, rel=1e-12)
    assert stats["reduced_chi2"] == pytest.approx(chi2 / dof, rel=1e-12)
    assert stats["rwp"] == pytest.approx(100 * np.sqrt(chi2 / np.sum(w * obs ** 2)), rel=1e-12)

    J = jacobian(x, values, shapes)
    normal = J.T @ (w[:, None] * J)
    # At the weighted minimum the Gauss-Newton step that remains is a small
    # fraction of each standard uncertainty (Gauss-Newton stops once its
    # increments fall below 0.0005 degrees and 0.5 counts).
    sigma = np.sqrt(chi2 / dof * np.diag(np.linalg.inv(normal)))
    step = np.linalg.solve(normal, J.T @ (w * (obs - calc)))
    assert np.all(np.abs(step) < 0.05 * sigma), step / sigma
    # The uncertainties: chi2 / (N - P) times the diagonal of (J^T W J)^-1.
    # The engine's matrix is that of its last step, a whisker before the
    # final values, and differences are good to 1e-8: 1e-6 relative.
    given = np.array([[c["sigma_" + k] for k in KEYS] for c in result["curves"]], dtype=float).ravel()
    np.testing.assert_allclose(given, sigma, rtol=1e-6)

    # Unweighted, the same start ends elsewhere: a whole uncertainty or more
    # away from the weighted minimum in some value, and chi2 is not given.
    plain = tessaly.refine(pattern, TWO_STARTS, range=RANGE, method=method)
    assert plain["weighting"] == "none" and plain["statistics"]["chi2"] is None
    assert plain["statistics"]["reduced_chi2"] is None
    assert np.max(np.abs(values_of(plain) - values) / sigma) > 1
    plain_chi2 = np.sum(w * (obs - plain["calculated"]) ** 2)
    assert plain_chi2 > chi2


def test_bad_weights_give_the_batch_s_message(fixtures):
    pattern = tessaly.read_pattern(fixtures / "two.dat")
    for refine in (lambda: tessaly.refine(fixtures / "two.KV2", weights="poisson"),
                   lambda: tessaly.refine(pattern, TWO_STARTS, weights="poisson")):
        with pytest.raises(tessaly.Error) as caught:
            refine()
        assert str(caught.value) == 'weights takes none or counts, not "poisson"'
