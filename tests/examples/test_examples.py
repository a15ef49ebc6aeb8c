"""Every script in examples/ runs to its end (in a fresh interpreter, in a scratch folder) and prints the facts
a user checks; without matplotlib it says how to get the plot, with it it saves the plot on a time axis in ns."""
import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
SUPPORT = "support"  # the package of what the examples share (printing, simulating, plotting), no example itself

# What each example must print (the checks it tells its reader to make).
FACTS = {
    "quickstart.py": ["plyiddr 0, 512, 1, 0, 1, 0, 0, 0", "wnt", "beqi %A0 0xae000001", "jali $0", "stop",
                      "(no wtg line: the trigger wait is the mode operand 1 of the first plyiddr;", "machine words:", "plays start at samples [0, 9408, 9952, 10720, 11488]",
                      "both arms of the branch are in this timeline (the simulator does not judge): the flip of the "
                      "if arm at 9408, then the else arm's 32 ns of silence; the loop's pulses follow from 9952"],
    "command_queue.py": ["QInsFrame, QInsEnvelop, QInsWaitTrig, QInsPlayWave",
                         "0x11 frame          frequency word 53687091",
                         "0x28 compare, jump  to word 16", "0xf8 end",
                         "frequency word of the 100 MHz frame: 53687091 (round(100e6 / 8e9 * 2**32) = 53687091)",
                         "amplitude words of the plays: [16384, 32768, 8192]",
                         "captures: 1, widths [1.024e-06] s; trigger waits: 1",
                         "envelope image: int16, Gaussian samples match: True"],
    "rabi.py": ["plyi 0 0 10 3277 0 0 0",
                "amplitude word of each drive pulse: [3277, 8192, 16384, 24575, 32767] "
                "(expected [3277, 8192, 16384, 24575, 32767])",
                "envelope memory image: 642 bytes, sample addresses slice(0, 321, 1)"],
    "ramsey.py": ["waveform memory, in layout order: ['x90', 'readout']", "shot 0: second pi/2 pulse 72 ns after the first",
                  "shot 1: second pi/2 pulse 132 ns after the first",
                  "shot 2: second pi/2 pulse 232 ns after the first"],
    "t1.py": ["shot 0: readout 132 ns after the pi pulse", "shot 3: readout 2032 ns after the pi pulse"],
    "active_reset.py": ["jmov %A0", "beqi %A0 0xae000001", "3 pulses (non-zero runs)",
                        "samples 11200-11456 (1400.0-1432.0 ns), peak 1.000"],
    "averaging.py": ["loop instructions: lopi 99 x1, lopid 99 x4", "shots averaged per delay: 100 rounds x 100 shots = 10000", "6 pulses (non-zero runs)",
                     "samples 40000-40256 (5000.0-5032.0 ns), peak 1.000"],
    "waveform_memory.py": ["waveform memory, in layout order: ['chirp', 'flat_top']",
                           "chirp samples match: True", "flat_top samples match (from sample 1312): True"],
}

# Runs an example as `python examples/<name>.py` does, with matplotlib absent or replaced by a recorder.
RUNNER = textwrap.dedent("""
    import runpy, sys
    path, mode = sys.argv[1], sys.argv[2]
    if mode == "absent":
        sys.modules["matplotlib"] = None  # an import of it fails
    sys.path.insert(0, str(__import__("pathlib").Path(path).parent))
    sys.argv = [path]
    runpy.run_path(path, run_name="__main__")
""")

# A stand-in for matplotlib that records what is plotted and writes the file it is asked to save.
RECORDER = textwrap.dedent('''
    """A stand-in for matplotlib recording the plots."""
    def use(backend):
        pass
''')
RECORDER_PYPLOT = textwrap.dedent('''
    """A stand-in for matplotlib.pyplot recording the plots."""
    import json

    class Axes:
        def plot(self, x, y):
            self.data = (list(x[:3]), len(y))
        def set_xlabel(self, text):
            self.xlabel = text
        def set_ylabel(self, text):
            pass
        def set_title(self, text):
            pass

    class Figure:
        def tight_layout(self):
            pass
        def savefig(self, name):
            with open(name, "w") as f:
                json.dump({"xlabel": self.ax.xlabel, "x": [float(v) for v in self.ax.data[0]]}, f)

    def subplots(figsize=None):
        fig, ax = Figure(), Axes()
        fig.ax = ax
        return fig, ax

    def close(fig):
        pass
''')


def run(name, tmp_path, mode):
    env = dict(os.environ, MPLBACKEND="Agg")
    if mode == "recorder":
        package = tmp_path / "stand_in" / "matplotlib"
        package.mkdir(parents=True)
        (package / "__init__.py").write_text(RECORDER)
        (package / "pyplot.py").write_text(RECORDER_PYPLOT)
        env["PYTHONPATH"] = os.pathsep.join([str(tmp_path / "stand_in"), env.get("PYTHONPATH", "")])
    return subprocess.run([sys.executable, "-c", RUNNER, str(EXAMPLES / name), mode], cwd=tmp_path,
                          capture_output=True, text=True, env=env, timeout=300)


def test_examples_holds_only_the_listed_examples_and_their_support_package():
    """Every file of examples/ is an example that runs (listed here with what it prints); what they share lives
    in the package examples/support, which they import as `python examples/<name>.py` puts examples/ on the path."""
    entries = sorted(p.name for p in EXAMPLES.iterdir() if p.name != "__pycache__")
    assert entries == sorted([*FACTS, SUPPORT])
    assert (EXAMPLES / SUPPORT / "__init__.py").is_file()


@pytest.mark.parametrize("name", sorted(FACTS))
def test_example_runs_and_prints_its_facts(name, tmp_path):
    out = run(name, tmp_path, "absent")
    assert out.returncode == 0, out.stderr
    assert "An error occurred" not in out.stdout
    for fact in FACTS[name]:
        assert fact in out.stdout, f"{name} did not print: {fact}\n{out.stdout}"
    assert "no plot: install matplotlib" in out.stdout
    assert not list(tmp_path.glob("*.png"))


@pytest.mark.parametrize("name", sorted(FACTS))
def test_example_saves_its_plot_on_a_time_axis_in_ns(name, tmp_path):
    out = run(name, tmp_path, "recorder")
    assert out.returncode == 0, out.stderr
    plots = list(tmp_path.glob("*.png"))
    assert [p.name for p in plots] == [name.replace(".py", ".png")]
    plot = json.loads(plots[0].read_text())
    assert plot["xlabel"] == "time (ns)" and plot["x"] == [0.0, 0.125, 0.25]
