"""The README's example runs as printed and gives the walkthrough's values."""

import contextlib
import io
import os
import re
import shutil

from conftest import EXAMPLES


def test_the_readme_example(tmp_path, monkeypatch):
    with open(os.path.join(EXAMPLES, os.pardir, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    code = re.search(r"## Python\n.*?```python\n(.*?)```", readme, re.S).group(1)
    shutil.copy(os.path.join(EXAMPLES, "doublets.dat"), tmp_path)
    monkeypatch.chdir(tmp_path)
    # Without a display the example's figure goes nowhere.
    monkeypatch.setenv("MPLBACKEND", "Agg")
    out = io.StringIO()
    scope = {}
    with contextlib.redirect_stdout(out):
        exec(compile(code, "README.md", "exec"), scope)
    result = scope["result"]
    assert result["outcome"] == "converged"
    assert round(result["fit_quality"], 2) == 99.90
    # The table of the walkthrough, to its printed digits.
    assert [round(c["position"], 3) for c in result["curves"]] == [37.650, 38.424, 38.706, 40.301]
    assert [c["shape"] for c in result["curves"]] == ["G/G", "L/L", "G/L", "L/G"]
    assert len(out.getvalue().splitlines()) == 4
