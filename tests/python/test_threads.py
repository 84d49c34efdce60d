"""Refinements release the interpreter's lock: threads refine different
patterns at once with the results of one after the other; Ctrl+C stops a
refinement with the values it reached."""

import json
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np

import tessaly
from conftest import TWO_STARTS, without_arrays


def test_two_patterns_refined_in_two_threads_as_one_after_the_other(worked_example, fixtures):
    jobs = [lambda: tessaly.refine(worked_example / "start.KV4", method="lm"),
            lambda: tessaly.refine(tessaly.read_pattern(fixtures / "two.dat"), TWO_STARTS, method="gn")]
    sequential = [without_arrays(job()) for job in jobs]
    results = [None, None]
    barrier = threading.Barrier(2)

    def worker(i):
        barrier.wait()
        for _ in range(3):
            results[i] = without_arrays(jobs[i]())

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == sequential


def test_the_lock_is_released_while_refining(fixtures):
    """The main thread runs Python all the while another thread refines, not
    only in the moments around the call, as it would if the refinement held
    the lock."""
    peaks = [(23, 900), (25, 500), (27, 700), (30, 300), (33, 800), (36, 400)]
    x = 20 + 0.0004 * np.arange(50000)
    y = np.round(50 + sum(h * np.exp(-4 * np.log(2) * (x - c) ** 2 / 0.2 ** 2) for c, h in peaks), 1)
    pattern = tessaly.Pattern(x, y)
    start = [{"position": c + 0.05, "intensity": h * 0.8, "fwhm": 0.25} for c, h in peaks]
    inside = threading.Event()
    span = []

    def refine():
        inside.set()
        began = time.monotonic()
        tessaly.refine(pattern, start)
        span.append(time.monotonic() - began)
        inside.clear()

    worker = threading.Thread(target=refine)
    worker.start()
    inside.wait()
    seen = []
    while inside.is_set():
        seen.append(time.monotonic())
    worker.join()
    # Held, the lock would stop this loop for the whole refinement (half a
    # second or more): one gap as long as the refinement. Released, the loop
    # runs on, its gaps those of a busy machine's scheduling.
    gaps = [b - a for a, b in zip(seen, seen[1:])]
    assert len(seen) > 1 and max(gaps) < span[0] / 4, (max(gaps), span[0])


INTERRUPTED = textwrap.dedent("""
    import json, signal, threading, time
    import numpy as np
    import tessaly

    # Six doublets on 50000 points: a refinement of several iterations.
    peaks = [(23, 900), (25, 500), (27, 700), (30, 300), (33, 800), (36, 400)]
    x = 20 + 0.0004 * np.arange(50000)
    y = np.round(50 + sum(h * np.exp(-4 * np.log(2) * (x - c) ** 2 / 0.2 ** 2) for c, h in peaks), 1)
    pattern = tessaly.Pattern(x, y)
    start = [{"position": c + 0.05, "intensity": h * 0.8, "fwhm": 0.25} for c, h in peaks]
    whole = tessaly.refine(pattern, start)

    # Ctrl+C as a terminal sends it, to the main thread, every millisecond
    # from before the refinement starts until it has returned. The handler
    # raises KeyboardInterrupt at its third call once the refinement is under
    # way (its calls come at the refinement's checks, a few milliseconds
    # apart): a stop some iterations in, whatever the machine's speed.
    calls = [0]
    armed = [False]
    def on_sigint(signum, frame):
        if armed[0]:
            calls[0] += 1
            if calls[0] == 3:
                raise KeyboardInterrupt
    signal.signal(signal.SIGINT, on_sigint)
    done = threading.Event()
    def interrupt():
        while not done.is_set():
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
            time.sleep(0.001)
    sender = threading.Thread(target=interrupt)
    sender.start()
    armed[0] = True
    stopped = tessaly.refine(pattern, start)
    armed[0] = False
    done.set()
    sender.join()
    reached = (tessaly.refine(pattern, start, max_iter=stopped["iterations"]) if stopped["iterations"] > 0
               else tessaly.refine(pattern, start, max_iter=1))
    print(json.dumps({"whole": whole["outcome"], "stopped": stopped, "reached": reached}, default=lambda a: None))
""")


def test_ctrl_c_stops_a_refinement_with_the_values_reached(tmp_path):
    """Stopped after m iterations, the result holds what a limit of m
    iterations gives: the values reached, not the start values."""
    script = tmp_path / "interrupted.py"
    script.write_text(INTERRUPTED)
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    r = json.loads(done.stdout)
    assert r["whole"] == "converged"
    stopped, reached = r["stopped"], r["reached"]
    assert stopped["outcome"] == "stopped"
    assert stopped["simplex"] is None
    m = stopped["iterations"]
    values = ("position", "intensity", "fwhm", "shape", "status", "area", "contribution")
    if m > 0:
        assert reached["outcome"] == "iteration limit"
        assert [[c[k] for k in values] for c in stopped["curves"]] == [[c[k] for k in values] for c in reached["curves"]]
        assert stopped["statistics"] == reached["statistics"]
    else:
        # Stopped before the first iteration: the start values.
        assert [c["position"] for c in stopped["curves"]] == [c + 0.05 for c in (23, 25, 27, 30, 33, 36)]
    # No uncertainties for a run that did not converge.
    assert all(c["sigma_position"] is None for c in stopped["curves"])
