"""The README's example runs as printed and gives the walkthrough's values."""

import contextlib
import io
import os
import re
import shutil
import sys
import types

from conftest import EXAMPLES


def test_the_readme_examples(tmp_path, monkeypatch):
    with open(os.path.join(EXAMPLES, os.pardir, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = re.search(r"\n## Python\n(.*?)(\n## |\Z)", readme, re.S).group(1)
    walkthrough, profiles = re.findall(r"```python\n(.*?)```", section, re.S)
    shutil.copy(os.path.join(EXAMPLES, "doublets.dat"), tmp_path)
    monkeypatch.chdir(tmp_path)
    # The figures are drawn by a stand-in for matplotlib that takes every
    # call and records the names called, so that the plotting lines run
    # whether or not matplotlib is installed, and no window opens.
    called = []
    pyplot = types.ModuleType("matplotlib.pyplot")
    pyplot.__getattr__ = lambda name: lambda *args, **kwargs: called.append(name)
    matplotlib = types.ModuleType("matplotlib")
    matplotlib.pyplot = pyplot
    monkeypatch.setitem(sys.modules, "matplotlib", matplotlib)
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", pyplot)
    out = io.StringIO()
    scope = {}
    with contextlib.redirect_stdout(out):
        exec(compile(walkthrough, "README.md", "exec"), scope)
    result = scope["result"]
    assert result["outcome"] == "converged"
    assert round(result["fit_quality"], 2) == 99.90
    # The table of the walkthrough, to its printed digits.
    assert [round(c["position"], 3) for c in result["curves"]] == [37.650, 38.424, 38.706, 40.301]
    assert [c["shape"] for c in result["curves"]] == ["G/G", "L/L", "G/L", "L/G"]
    assert len(out.getvalue().splitlines()) == 4
    # Observed, calculated and the four curves.
    assert called.count("plot") == 6 and called[-1] == "show"

    # Pseudo-Voigt curves on a refined background, weighted by the counts:
    # the numbers its comments give.
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(profiles, "README.md", "exec"), scope)
    fit = scope["fit"]
    assert fit["outcome"] == "converged"
    assert f'{fit["statistics"]["reduced_chi2"]:.3f}' == "1.125"
    assert [c["shape"] for c in fit["curves"]] == ["pV/pV"] * 4
    assert [round(c["eta"], 2) for c in fit["curves"]][:2] == [0.02, 0.94]
    assert fit["background"]["terms"] == 2 and len(fit["background_profile"]) == len(fit["two_theta"])
    assert len(out.getvalue().splitlines()) == 4
    # Observed, calculated, background and the four curves on it.
    assert called.count("plot") == 6 + 7 and called[-1] == "show"
