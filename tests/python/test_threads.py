"""Refinements release the interpreter's lock: threads refine different
patterns at once with the results of one after the other; a progress
callable sees each iteration; Ctrl+C stops a refinement with the values of
its last completed iteration.

Nothing here measures time: the threads meet at events the refinement
itself signals, through its progress callable."""

import json
import os
import subprocess
import sys
import textwrap
import threading

import pytest

import tessaly
from conftest import TWO_STARTS, six_doublets, without_arrays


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


def test_the_lock_is_released_while_an_iteration_computes():
    """The main thread counts while another thread refines: the count moves
    between two iterations' progress calls, so Python ran while the
    refinement computed.

    The thread switch that the interpreter forces on a thread holding the
    lock is put off for good here (a switch interval of 1000 s): the lock
    changes hands only where a thread lets go of it. A refinement that held
    it would let the main thread count only after it had returned, and
    every iteration would see the same count."""
    pattern, start = six_doublets(100000)
    count = [0]
    marks = []  # the count as each iteration begins
    tick = threading.Event()  # an iteration has begun, or the refinement is over
    finished = threading.Event()
    results = []

    def progress(text):
        marks.append(count[0])
        tick.set()

    def refine():
        try:
            results.append(tessaly.refine(pattern, start, progress=progress))
        finally:
            finished.set()
            tick.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=refine)
        worker.start()
        while True:
            tick.wait()
            tick.clear()
            if finished.is_set():
                break
            count[0] += 1
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert results and results[0]["outcome"] == "converged"
    assert len(marks) == results[0]["iterations"] >= 5
    assert any(later > earlier for earlier, later in zip(marks, marks[1:])), marks


def test_progress_sees_each_iteration_and_its_exceptions_stop_the_refinement():
    pattern, start = six_doublets(2000)
    for method in ("gn", "lm"):
        texts = []
        whole = tessaly.refine(pattern, start, method=method, progress=texts.append)
        assert whole["outcome"] == "converged"
        assert texts == [f"Iteration: {k}" for k in range(1, whole["iterations"] + 1)]
        assert without_arrays(tessaly.refine(pattern, start, method=method)) == without_arrays(whole)

    # A KeyboardInterrupt in the callable is Ctrl+C: as iteration 3 begins,
    # a stop that keeps the values of iteration 2.
    def interrupt(text):
        if text == "Iteration: 3":
            raise KeyboardInterrupt

    stopped = tessaly.refine(pattern, start, progress=interrupt)
    two = tessaly.refine(pattern, start, max_iter=2)
    assert (stopped["outcome"], stopped["iterations"], two["outcome"]) == ("stopped", 2, "iteration limit")
    assert stopped["curves"] == two["curves"]
    assert stopped["statistics"] == two["statistics"]

    # Any other exception stops it too, and reaches the caller.
    seen = []

    def fail(text):
        seen.append(text)
        if text == "Iteration: 2":
            raise ZeroDivisionError("from the callable")

    with pytest.raises(ZeroDivisionError, match="from the callable"):
        tessaly.refine(pattern, start, progress=fail)
    assert seen == ["Iteration: 1", "Iteration: 2"]
    with pytest.raises(TypeError, match="progress takes a callable"):
        tessaly.refine(pattern, start, progress="Iteration")


INTERRUPTED = textwrap.dedent("""
    import ctypes, functools, json, os, signal, sys, threading
    import tessaly
    sys.path.insert(0, os.environ["TESSALY_PYTHON_TESTS"])
    from conftest import six_doublets

    pattern, start = six_doublets(50000)
    whole = tessaly.refine(pattern, start)
    runs = {}

    def stopped_and_reached(name, stopped):
        m = stopped["iterations"]
        runs[name] = {"stopped": stopped, "reached": tessaly.refine(pattern, start, max_iter=m) if m else None}

    # Ctrl+C as a terminal sends it, to the main thread, from another
    # thread once the refinement has begun iteration 3. Iteration 5 does not
    # begin before it has been sent, however late the sending thread runs,
    # so the stop falls inside the refinement.
    begun_3 = threading.Event()
    sent = threading.Event()
    texts = []
    def progress(text):
        texts.append(text)
        if text == "Iteration: 3":
            begun_3.set()
        if text == "Iteration: 5":
            sent.wait()
    def interrupt():
        begun_3.wait()
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
        sent.set()
    sender = threading.Thread(target=interrupt)
    sender.start()
    stopped_and_reached("terminal", tessaly.refine(pattern, start, progress=progress))
    sender.join()

    # SIGINT raised by the C library's raise() as iteration 1 begins: a
    # callable of C, in which no Python code runs, so no handler of the
    # script's runs before the refinement's own look at the signals.
    raise_ = getattr(ctypes.CDLL(None), "raise")
    raise_.restype = ctypes.c_int
    stopped_and_reached("pending", tessaly.refine(pattern, start,
                                                  progress=functools.partial(raise_, int(signal.SIGINT))))

    print(json.dumps({"whole": whole, "runs": runs, "texts": texts}, default=lambda a: None))
""")

VALUES = ("position", "intensity", "fwhm", "shape", "status", "position_alpha2", "area", "contribution")


def test_ctrl_c_stops_a_refinement_with_the_last_completed_iteration(tmp_path):
    """Stopped after m iterations, the result holds what a limit of m
    iterations gives: the values of the last completed iteration, not the
    start values."""
    script = tmp_path / "interrupted.py"
    script.write_text(INTERRUPTED)
    env = dict(os.environ, TESSALY_PYTHON_TESTS=os.path.dirname(os.path.abspath(__file__)))
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=600, env=env)
    assert done.returncode == 0, done.stderr
    r = json.loads(done.stdout)
    assert r["whole"]["outcome"] == "converged" and r["whole"]["iterations"] > 5
    # From the terminal: sent once iteration 3 had begun, seen at the
    # latest as iteration 5 begins. Raised as iteration 1 began: seen then
    # (a look at the signals just after the callable's) or as iteration 2
    # begins.
    for name, lowest, highest in (("terminal", 2, 4), ("pending", 0, 1)):
        stopped, reached = r["runs"][name]["stopped"], r["runs"][name]["reached"]
        assert stopped["outcome"] == "stopped", name
        assert stopped["simplex"] is None
        m = stopped["iterations"]
        assert lowest <= m <= highest, name
        # No uncertainties for a run that did not converge.
        assert all(c["sigma_position"] is None for c in stopped["curves"])
        if m == 0:
            # Stopped before the first iteration: the start values.
            assert [c["position"] for c in stopped["curves"]] == [c + 0.05 for c in (23, 25, 27, 30, 33, 36)]
            continue
        assert reached["outcome"] == "iteration limit"
        assert [[c[k] for k in VALUES] for c in stopped["curves"]] == [[c[k] for k in VALUES] for c in reached["curves"]]
        assert stopped["statistics"] == reached["statistics"]
        assert stopped["fit_quality"] == reached["fit_quality"]
    m = r["runs"]["terminal"]["stopped"]["iterations"]
    assert r["texts"][:m] == [f"Iteration: {k}" for k in range(1, m + 1)]
