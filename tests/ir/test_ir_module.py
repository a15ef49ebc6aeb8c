"""The IR module as a unit: settings table, orv_config, exports, attribute order, imports."""
import subprocess
import sys

import numpy as np
import pytest

from velmora.orvix import _ir

EXPORTS = ("AssemblyError GenTagMixin IRBase PreIR orv_config UnfixIR IRFrameRst IRWaitTrig FixIR OverlapIR "
           "HalfPreIR FakeIR ReconstitutionIR IRFrame IREnvelope IRNop IRDelay IRProt IRPth IRMov IRJmov IRNsw IRNlw "
           "IRPlaceholder IRTimingPlaceholder IRPlaycImm IRJumpImmTiming IRPlayImm IRCapture IRWait IRFrameAdd IRAdd "
           "IRPlayDDRImm IRArbWaveform LoadDDRIR IRWaitDDR IRLoadDDRImm SimulationIR IRLoadEvent IRJumpEvent "
           "IRClearEvent IRNativeLoop IRJumpImmNormal JumpImmIR IRWaitPoints IRStop IOChannelMapping "
           "IRTriggerConfigure IRTrigger IRStartCount IRStopCount IRCtrd IRCtrdprotocol IRCrCheck IRCtrd8ch "
           "IRMov2Debug IRJumpConditionalNeq IRWaveform IRFreqlist IRDemodule").split()

TABLE = ("AssemblyError GenTagMixin IOChannelMapping IRBase PreIR UnfixIR FixIR LoadDDRIR OverlapIR HalfPreIR FakeIR "
         "SimulationIR ReconstitutionIR JumpImmIR IRFrame IRArbWaveform IREnvelope IRNop IRStop IRProt IRPth "
         "IRDemodule IRWaveform IRFreqlist IRWaitTrig IRJumpImmTiming IRTimingPlaceholder IRJumpConditional "
         "IRJumpInside IRLoadDDRImm IRPlayDDRImm IRPlayImm IRPlaycImm IRCapture IRWait IRWaitPoints IRDelay "
         "IRFrameAdd IRFrameRst IRAdd IRMov IRNsw IRNlw IRJmov IRWaitDDR IRLoadEvent IRClearEvent IRJumpEvent "
         "IRNativeLoop IRPlaceholder IRJumpImmNormal IRTriggerConfigure IRTrigger IRStartCount IRStopCount IRCtrd "
         "IRCtrdprotocol IRCrCheck IRCtrd8ch IRMov2Debug IRJumpConditionalNeq").split()


def _fresh(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout


def test_global_config_in_a_fresh_process():
    out = _fresh(
        "from velmora.orvix import _ir\n"
        "import numpy as np\n"
        "c = _ir.global_config\n"
        "print(list(c))\n"
        "print([c[k] for k in list(c) if k not in ('envelope_dtype', 'envelope_head')])\n"
        "print([type(c[k]).__name__ for k in list(c) if k not in ('envelope_dtype', 'envelope_head')])\n"
        "print(c['envelope_dtype'] is np.int16, c['envelope_head'].dtype, c['envelope_head'].tolist())\n")
    keys, values, kinds, rest = out.splitlines()
    assert keys == str(["play_zero_step", "OUTSrate", "capture_step", "max_capture_width", "envelope_dtype",
                        "envelope_step", "envelope_quant", "envelope_cache", "envelope_head", "IRWait_overhead"])
    assert values == str([32, 8e9, 1.6e-08, 2.048e-06, 64, 16383, 204800, 5])
    assert kinds == str(["int", "float", "float", "float", "int", "int", "int", "int"])
    assert rest == "True int16 " + str([2, 0, 0, 4096] + [0] * 12)


def test_orv_config_stores_replaces_and_appends(restore_config):
    c = restore_config
    assert _ir.orv_config(name="IRWait_overhead", value=7) is None
    assert c["IRWait_overhead"] == 7
    _ir.orv_config(name="new_key", value=[1])
    assert list(c)[-1] == "new_key" and len(c) == 11
    _ir.orv_config(value=3, name="play_zero_step")
    assert c["play_zero_step"] == 3 and list(c)[0] == "play_zero_step"


@pytest.mark.parametrize("args, kwargs", [((1,), {}), ((1, 2, 3), {}), ((), {"name": 1, "val": 2}),
                                          (([], 1), {})])
def test_orv_config_wrong_calls(restore_config, args, kwargs):
    before = dict(restore_config)
    with pytest.raises(TypeError):
        _ir.orv_config(*args, **kwargs)
    assert restore_config == before


def test_exports():
    assert _ir.__all__ == EXPORTS and len(EXPORTS) == 60
    missing = [n for n in EXPORTS if not hasattr(_ir, n)]
    if missing:
        pytest.skip(f"instruction classes not built yet: {missing}")
    ns = {}
    exec("from velmora.orvix._ir import *", ns)
    taken = set(ns) - {"__builtins__"}
    present = set(n for n in EXPORTS if hasattr(_ir, n))
    assert taken == present
    assert "global_config" not in taken and "IRJumpConditional" not in taken and "IRJumpInside" not in taken
    from velmora.orvix._ir import IRJumpConditional, IRJumpInside  # still reachable by name
    assert IRJumpConditional.__name__ == "IRJumpConditional" and IRJumpInside.__name__ == "IRJumpInside"


def test_the_command_queue_assemblers_table_is_a_separate_object(restore_config):
    cmdforge = pytest.importorskip("velmora.compiler.cmdforge")
    other = cmdforge.global_config
    assert other is not _ir.global_config
    saved = dict(other)
    _ir.orv_config("envelope_quant", 1)
    assert other == saved
    assert list(other) == list(_ir.global_config)[:9]


def test_module_attributes_follow_the_module_table():
    names = [n for n in vars(_ir) if not n.startswith("_")]
    head = ["math", "uuid", "abc", "ceil", "Union", "List", "Tuple", "Dict", "TYPE_CHECKING", "IntFlag", "np"]
    assert names[:len(head)] == head
    assert names[len(head):len(head) + 2] == ["global_config", "orv_config"]
    classes = names[len(head) + 2:]
    assert classes == [n for n in TABLE if n in classes]
    assert set(classes) >= set(TABLE[:17])


def test_assembly_error_and_io_mapping_are_plain_classes():
    assert _ir.AssemblyError.__bases__ == (RuntimeError,)
    e = _ir.AssemblyError("a", 2)
    assert e.args == ("a", 2) and isinstance(e, RuntimeError)
    assert _ir.IOChannelMapping.__bases__ == (object,)
    assert _ir.IOChannelMapping.__module__ == "velmora.orvix._ir"


def test_loading_the_module_loads_numpy_and_nothing_else_of_the_package():
    out = _fresh("import sys\nfrom velmora.orvix import _ir\n"
                 "print('numpy' in sys.modules, sorted(m for m in sys.modules if m.startswith('velmora')))")
    assert out.strip() == "True ['velmora', 'velmora.orvix', 'velmora.orvix._ir']"


@pytest.mark.parametrize("name", ["TimingError", "PlayError", "CaptureError"])
def test_error_module_classes_are_built_from_one_message(name):
    from velmora.orvix import _errors

    cls = getattr(_errors, name)
    assert name in _errors.__all__ and cls.__bases__ == (Exception,)
    e = cls("帧超限")
    assert e.args == ("帧超限",) and str(e) == "帧超限"
    with pytest.raises(cls, match="^x$"):
        raise cls("x")
    for bad in ((), ("a", "b")):
        with pytest.raises(TypeError):
            cls(*bad)


def test_loading_the_error_module_loads_nothing_else_of_the_package():
    out = _fresh("import sys\nfrom velmora.orvix import _errors\n"
                 "print(sorted(m for m in sys.modules if m.startswith('velmora')))")
    assert out.strip() == "['velmora', 'velmora.orvix', 'velmora.orvix._errors']"


def _public_callables():
    import inspect
    for name in _ir.__all__:
        obj = getattr(_ir, name)
        yield name, obj
        if isinstance(obj, type):
            for attr, value in vars(obj).items():
                if not attr.startswith("__") and (inspect.isroutine(value) or isinstance(value, property)
                                                  or inspect.isdatadescriptor(value)):
                    yield f"{name}.{attr}", getattr(obj, attr, value)


def test_every_public_name_has_a_docstring_and_a_clean_qualified_name():
    missing, leaked = [], []
    for name, obj in _public_callables():
        doc = getattr(obj, "__doc__", None)
        if not (isinstance(doc, str) and doc.strip()):
            missing.append(name)
        if "pybind11" in str(getattr(obj, "__qualname__", "")):
            leaked.append(name)
    assert missing == [] and leaked == []


@pytest.mark.parametrize("name, text", [
    ("IRFrame", "(freq, phase, idx, **kwargs)"),
    ("IREnvelope", "(envelope_i, envelope_q=None, amp=1, **kwargs)"),
    ("IRNop", "(**kwargs)"),
    ("IRTrigger", "(*args, **kwargs)"),
    ("IRDemodule", "(wave)"),
    ("orv_config", "(name, value)"),
])
def test_signatures_shown_by_inspect(name, text):
    import inspect
    assert str(inspect.signature(getattr(_ir, name))) == text


def test_every_class_shows_a_signature_and_a_subclass_inherits_it():
    import inspect
    for name in _ir.__all__:
        obj = getattr(_ir, name)
        if isinstance(obj, type) and issubclass(obj, _ir.IRBase):
            inspect.signature(obj)

    class Mine(_ir.IRDelay):
        pass

    assert str(inspect.signature(Mine)) == "(width, **kwargs)"
