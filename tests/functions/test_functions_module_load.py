"""Loading the library with and without the optional waveform package (in a fresh interpreter each)."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PROBE = textwrap.dedent("""
    import json, sys
    try:
        from velmora.orvix import _functions as ov
    except BaseException as e:
        cause = e.__cause__ or e  # the extension loader may wrap the error in ImportError
        print(json.dumps({"error": type(cause).__name__, "text": str(cause)}))
    else:
        print(json.dumps({"has": ov.HAS_WAVEFORM, "wf": getattr(ov, "wf", None).__name__ if hasattr(ov, "wf") else None,
                          "kernel_loaded": "velmora.orvix.kernel" in sys.modules,
                          "square": len(ov.evlp_square(2e-8, 1e9).envelope) if ov.HAS_WAVEFORM else None}))
""")


def load_with(tmp_path, waveforms_source):
    if waveforms_source is not None:
        (tmp_path / "waveforms.py").write_text(waveforms_source)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path), TESTS, os.environ.get("PYTHONPATH", "")]))
    out = subprocess.run([sys.executable, "-c", PROBE], capture_output=True, text=True, env=env, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("source, expected", [
    (None, {"has": False, "wf": None, "kernel_loaded": False, "square": None}),
    ("from waveforms_standin import *\n", {"has": True, "wf": "waveforms", "kernel_loaded": False, "square": 20}),
    ("raise ImportError('a dependency of the package is missing')\n",
     {"has": False, "wf": None, "kernel_loaded": False, "square": None}),
    ("raise RuntimeError('broken package')\n", {"error": "RuntimeError", "text": "broken package"}),
])
def test_loading_with_the_optional_package(tmp_path, source, expected):
    assert load_with(tmp_path, source) == expected


PUBLISH = textwrap.dedent("""
    import json
    from velmora.orvix import _functions as ov

    def early_function():
        return "early"
    early = ov.KernelFunction.wrap()(early_function)
    from velmora.orvix import kernel as km

    def user_function(x):
        return ov.IRWait(x)
    entry = km.function()(user_function)

    def IRNop():
        return "user IRNop"
    clash = km.function()(IRNop)

    class Own(ov.KernelFunction):
        all_func = {}

    def own_only():
        pass
    Own.wrap()(own_only)
    print(json.dumps({"bound": vars(km).get("user_function") is entry,
                      "early_bound": vars(km).get("early_function") is early,
                      "called": [(type(i).__name__, i.width, i.line) for i in
                                 km.form_kernel("def k():\\n    ov.user_function(3e-9)\\n").instruction_list],
                      "clash_left": vars(km)["IRNop"] is not clash,
                      "own_table_not_bound": "own_only" not in vars(km),
                      "registered": ov.KernelFunction.has_func("ov.user_function")}))
""")


def test_a_function_registered_by_a_user_is_bound_where_kernel_source_is_evaluated():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([TESTS, os.environ.get("PYTHONPATH", "")]))
    out = subprocess.run([sys.executable, "-c", PUBLISH], capture_output=True, text=True, env=env, check=True)
    assert json.loads(out.stdout.strip().splitlines()[-1]) == {
        "bound": True, "early_bound": True, "called": [["IRWait", 3e-09, 2]], "clash_left": True, "own_table_not_bound": True, "registered": True}
