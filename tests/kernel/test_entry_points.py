"""The kernel module's load, namespace and entry points (decorator, form_kernel, function)."""
import ast
import copy
import functools
import inspect
import itertools
import os
import pathlib
import subprocess
import sys
import typing

import numpy as np
import pytest

from kernel_support import BindingKernel, Kernel, SimulationKernel, kernel_module


def test_namespace_binds_the_imports(kmod):
    assert kmod.copy is copy and kmod.inspect is inspect and kmod.ast is ast
    assert kmod.astor.__name__ == "astor"
    for name in ["Dict", "List", "Union", "Iterable", "Any", "Generic", "TypeVar"]:
        assert getattr(kmod, name) is getattr(typing, name)
    assert kmod.wraps is functools.wraps and kmod.lru_cache is functools.lru_cache
    assert kmod.chain is itertools.chain and kmod.zip_longest is itertools.zip_longest
    assert kmod.np is np and not hasattr(kmod, "numpy")


def test_namespace_binds_the_pass_classes_and_ten_ir_classes(kmod):
    from velmora.orvix import _checkers, _ir, _optimizations, _rules, _simulator, _translate
    for mod in (_rules, _checkers, _optimizations, _translate):
        for name in mod.__all__:
            assert getattr(kmod, name) is getattr(mod, name)
    ten = ["IRBase", "IRWait", "IRJumpImmNormal", "IRJumpConditional", "IRMov", "IRJmov", "IRNop", "IRJumpInside",
           "IRPlaceholder", "IRTimingPlaceholder"]
    for name in ten:
        assert getattr(kmod, name) is getattr(_ir, name)
    assert kmod.WaveTimingSimulator is _simulator.WaveTimingSimulator
    assert kmod.SimulatorMeta is _simulator.SimulatorMeta


def test_namespace_binds_the_function_library(kmod):
    from velmora.orvix import _functions as functions
    for name in functions.__all__:
        assert getattr(kmod, name) is getattr(functions, name)
    assert kmod.KernelFunction is functions.KernelFunction
    assert kmod.function == functions.KernelFunction.wrap


def test_classes_entry_points_and_export_list(kmod):
    assert kmod.__all__ == ["kernel", "Kernel", "form_kernel"]
    assert kmod.KernelParseError.__bases__ == (Exception,)
    assert kmod.SimulateMixin.__bases__ == (object,) and type(kmod.SimulateMixin) is type
    assert kmod.SimulationKernel.__bases__ == (kmod.SimulateMixin, Kernel)
    assert kmod.ScopeKernel.__bases__ == (Kernel,)
    assert kmod.kernel == SimulationKernel.wrap and kmod.kernel.__self__ is SimulationKernel
    assert kmod.form_kernel == Kernel.form_kernel and kmod.form_kernel.__self__ is Kernel
    order = [n for n in vars(kmod) if n in ("KernelParseError", "SimulateMixin", "OrvixKernel", "Kernel",
                                            "SimulationKernel", "ScopeKernel", "kernel", "form_kernel")]
    assert order == ["KernelParseError", "SimulateMixin", "OrvixKernel", "Kernel", "SimulationKernel",
                     "ScopeKernel", "kernel", "form_kernel"]


def test_star_import_binds_exactly_the_export_list():
    ns = {}
    exec("from velmora.orvix.kernel import *", ns)
    assert sorted(n for n in ns if n != "__builtins__") == ["Kernel", "form_kernel", "kernel"]


def test_without_waveforms_the_module_loads_without_wf(kmod):
    if "waveforms" in sys.modules:
        pytest.skip("a waveforms package is loaded in this process")
    assert kmod.HAS_WAVEFORM is False
    assert "wf" not in vars(kmod)


STANDIN = pathlib.Path(__file__).resolve().parent.parent / "waveforms_standin"


def run_with_waveforms(tmp_path, body, module_text=None):
    tmp_path.mkdir(exist_ok=True)
    pkg = tmp_path / "waveforms"
    if module_text is None:
        pkg.symlink_to(STANDIN, target_is_directory=True)
    else:
        pkg.mkdir()
        (pkg / "__init__.py").write_text(module_text)
    env = dict(os.environ, PYTHONPATH=str(tmp_path))
    return subprocess.run([sys.executable, "-c", body], env=env, capture_output=True, text=True)


def test_with_waveforms_present_it_is_bound_as_wf(tmp_path):
    r = run_with_waveforms(tmp_path, "import waveforms, velmora.orvix.kernel as k\n"
                                     "assert k.HAS_WAVEFORM is True and k.wf is waveforms\nprint('ok')")
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


def test_waveforms_failing_otherwise_than_import_stops_the_load(tmp_path):
    r = run_with_waveforms(tmp_path / "a", "import velmora.orvix.kernel", "raise RuntimeError('broken shapes')\n")
    assert r.returncode != 0 and "broken shapes" in r.stderr
    r = run_with_waveforms(tmp_path / "b", "import velmora.orvix.kernel as k\nprint(k.HAS_WAVEFORM)",
                           "raise ImportError('needs something else')\n")
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "False"


def plain_kernel(a: int = 2):
    """A kernel with one parameter."""
    pass


def test_decorator_keeps_the_function_identity(kmod):
    wrapped = kmod.kernel(plain_kernel)
    assert wrapped.__name__ == "plain_kernel"
    assert wrapped.__qualname__ == "plain_kernel"
    assert wrapped.__doc__ == "A kernel with one parameter."
    assert wrapped.__module__ == __name__
    assert wrapped.__wrapped__ is plain_kernel
    assert str(inspect.signature(wrapped)) == "(a: int = 2)"


class Recording(BindingKernel):
    built = []

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        Recording.built.append(self)


def test_each_decorated_call_builds_and_parses_a_new_kernel():
    Recording.built = []
    wrapped = Recording.wrap(plain_kernel)
    assert Recording.built == []  # nothing is built at decoration time
    first = wrapped()
    second = wrapped(a=7)
    a, b = Recording.built
    assert a is not b and type(a) is Recording
    assert first is a.instruction_list and second is b.instruction_list and first is not second
    assert a.func_args == () and a.func_kwargs == {}
    assert b.func_args == () and b.func_kwargs == {"a": 7}
    assert a.bound() == {"a": 2} and b.bound() == {"a": 7}
    assert a.name == "plain_kernel"


def test_decorator_builds_simulating_kernels(kmod, fake_simulator):
    class Sim(kmod.SimulationKernel):
        built = []

        def __init__(self, *a, **kw):
            super().__init__(*a, **kw)
            self.Simulator = fake_simulator
            Sim.built.append(self)

    def empty():
        pass

    out = Sim.wrap(empty)()
    assert out == [] and type(Sim.built[0]) is Sim
    assert Sim.built[0].simulator.calls == ["reset", "analyze"]


def test_wrap_through_kernel_builds_plain_kernels():
    def empty():
        pass

    built = []

    class Plain(Kernel):
        def parse(self):
            built.append(self)
            return super().parse()

    assert Plain.wrap(empty)() == []
    assert type(built[0]) is Plain


def test_form_kernel_returns_the_parsed_kernel(kmod):
    k = kmod.form_kernel("def made():\n    pass\n")
    assert type(k) is Kernel
    assert k.func_args is None and k.func_kwargs is None
    assert k.name == "made" and k.instruction_list == []
    sk = SimulationKernel.form_kernel("def made():\n    pass\n")
    assert type(sk) is SimulationKernel and sk.name == "made"


def test_form_kernel_passes_its_arguments():
    k = BindingKernel.form_kernel("def f(a: int, b: int):\n    pass\n", [1], {"b": 2})
    assert k.func_args == [1] and k.func_kwargs == {"b": 2}
    assert k.bound() == {"a": 1, "b": 2}


def test_errors_of_construction_propagate(kmod):
    with pytest.raises(SyntaxError):
        kmod.form_kernel("def broken(:\n")
    with pytest.raises(TypeError):
        kmod.kernel(len)()  # no retrievable source


@kernel_module.kernel
def decorated_at_module_level(a: int = 1):
    pass


def test_a_decorated_kernel_function_pickles_and_copies_by_reference():
    import pickle
    assert pickle.loads(pickle.dumps(decorated_at_module_level)) is decorated_at_module_level
    assert copy.deepcopy(decorated_at_module_level) is decorated_at_module_level
