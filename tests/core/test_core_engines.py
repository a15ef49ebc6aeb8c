"""The core engines tested alone: runs the C++ test executable built with the package
(`velmora/_core_tests`, sources in `cpp/tests/`) and fails with its output when any C++
check fails."""
import os
import subprocess
from pathlib import Path

import velmora

EXECUTABLE = Path(velmora.__file__).with_name("_core_tests")
# Every engine the executable covers: a group that disappears is a lost test.
GROUPS = ("rules.timing", "rules.closing", "rules.cycles", "rules.grouping", "rules.preparation", "checkers.",
          "simulator.jump_table", "simulator.sample_request", "simulator.trigger_line",
          "simulator.trigger_times", "simulator.segments", "simulator.walk", "simulator.sample_pull",
          "simulator.sample_join", "assembler.", "numeric.", "tag.", "ir_table.", "translate.")


def _run(*args):
    assert EXECUTABLE.is_file() and os.access(EXECUTABLE, os.X_OK), f"{EXECUTABLE} is not built"
    done = subprocess.run([str(EXECUTABLE), *args], capture_output=True, text=True, timeout=600)
    return done.returncode, done.stdout + done.stderr


def test_every_core_check_passes():
    code, output = _run()
    assert code == 0, "C++ core checks failed:\n" + output
    assert output.rstrip().endswith(" 0 failed"), output


def test_every_listed_case_runs_and_each_engine_has_cases():
    code, listed = _run("--list")
    assert code == 0, listed
    names = listed.split()
    code, output = _run()
    ran = [line for line in output.splitlines() if line and not line.startswith(" ") and "." in line]
    assert ran == names
    for group in GROUPS:
        assert any(n.startswith(group) for n in names), f"no core case for {group}"


def test_a_failed_check_fails_the_run_and_says_where():
    code, output = _run("harness.reports_failures")
    assert code == 1, output
    assert "test_harness.cpp:11: 1 + 1 == 3\n      left:  2\n      right: 3" in output
    assert "left:  {1, 2}" in output and 'right: "three"' in output
    assert "CHECK_THROWS(std::runtime_error, 0)" in output
    assert "unexpected exception: thrown by the case" in output
    assert output.rstrip().endswith("1 case run, 1 failed")


def test_a_name_that_selects_nothing_fails():
    code, output = _run("no.such.case")
    assert code == 2 and "0 cases run" in output
