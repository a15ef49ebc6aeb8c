"""The pass runner: stage order, fresh pass objects, keyword sets, the waveform-memory route, errors."""
import subprocess
import sys
import types

import pytest

from velmora.orvix import _stagerun
from velmora.orvix._stagerun import IRPass, IRPassBase, stagerun
from velmora.orvix._ir import IRNop


def events(log, kind):
    return [e for e in log if e[0] == kind]


def test_stages_run_in_order_with_fresh_objects_made_before_each_stage(log, passes, make_kernel):
    n = IRNop()
    k = make_kernel([n], rules=[passes.rule("R1"), passes.rule("R2")],
                    checkers=[passes.checker("C1"), passes.checker("C2")],
                    optimizers=[passes.optimizer("O1"), passes.optimizer("O2")], translate=passes.translator())
    data, program = stagerun(k)
    assert data == "data" and program == [n, "O1", "O2"]
    assert [e[:2] for e in log] == [
        ("new", "R1"), ("new", "R2"), ("rule", "R1"), ("rule", "R2"), ("new", "C1"), ("new", "C2"),
        ("check", "C1"), ("check", "C2"), ("with_error", []), ("new", "O1"), ("new", "O2"),
        ("optimize", "O1"), ("optimize", "O2"), ("new", "translate"), ("translate", "translate")]
    assert all(e[2:] == ((), {}) for e in events(log, "check") + events(log, "optimize"))
    log.clear()
    stagerun(k)
    assert [e[1] for e in events(log, "new")] == ["R1", "R2", "C1", "C2", "O1", "O2", "translate"]


def test_every_rule_and_the_translator_get_a_fresh_copy_of_the_settings(log, passes, make_kernel):
    class Changer:
        def order_ins(self, ir_list, **kw):
            k.compile_params["trig_align_time"] = 99
            return ir_list

    k = make_kernel([], rules=[passes.rule("R1"), Changer, passes.rule("R2")], checkers=[], optimizers=[],
                    translate=passes.translator())
    stagerun(k)
    first, second = (e[2] for e in events(log, "rule"))
    assert first["kernel"] is k and second["kernel"] is k  # R1 set its own copy's kernel to None
    assert first["trig_align_time"] == 11 and second["trig_align_time"] == 99
    assert events(log, "translate")[0][2] == dict(k.compile_params, kernel=k)
    assert list(first)[-1] == "kernel"


def test_empty_and_missing_lists(log, passes, make_kernel):
    items = [IRNop(), IRNop()]
    k = make_kernel(items, checkers=[], optimizers=[], translate=passes.translator())
    data, program = IRPass.with_kernel(k)
    assert program == items and program is not k.instruction_list
    assert events(log, "with_error") == [("with_error", [])]


@pytest.mark.parametrize("missing, ran", [("checkers", ["rule"]), ("optimizers", ["rule", "check", "with_error"]),
                                          ("translate", ["rule", "check", "with_error", "optimize"])])
def test_a_missing_key_fails_at_its_stage(log, passes, make_kernel, missing, ran):
    params = dict(rules=[passes.rule("R")], checkers=[passes.checker("C")], optimizers=[passes.optimizer("O")],
                  translate=passes.translator())
    del params[missing]
    with pytest.raises(KeyError, match=missing):
        stagerun(make_kernel([], **params))
    assert [e[0] for e in log if e[0] != "new"] == ran


def test_error_entries_of_all_checkers_reach_with_error_once_in_order(log, passes, make_kernel):
    k = make_kernel([], checkers=[passes.checker("C1", ["a", "b"]), passes.checker("C2"),
                                  passes.checker("C3", ["c"])],
                    optimizers=[passes.optimizer("O")], translate=passes.translator())
    with pytest.raises(RuntimeError, match="a"):
        stagerun(k)
    assert events(log, "with_error") == [("with_error", ["a", "b", "c"])] and not events(log, "optimize")
    assert not events(log, "translate")


@pytest.mark.parametrize("result, message", [((["x"], [], 1), "too many values to unpack"),
                                             ((["x"],), "not enough values to unpack"),
                                             (None, None)])
def test_checker_result_must_unpack_into_two(log, passes, make_kernel, result, message):
    if result is None:
        k = make_kernel([], checkers=[passes.checker("C", result=iter([["y"], ()]))], optimizers=[],
                        translate=passes.translator())
        assert stagerun(k)[1] == ["y"]
        return
    k = make_kernel([], checkers=[passes.checker("C", result=result)], optimizers=[], translate=passes.translator())
    with pytest.raises(ValueError, match=message):
        stagerun(k)


@pytest.mark.parametrize("params, message", [({"kernel": 1}, "multiple values for keyword argument 'kernel'"),
                                             (None, "must be a mapping"), ({1: 2}, "keywords must be strings")])
def test_bad_compile_params_fail_at_the_first_call(log, passes, make_kernel, params, message):
    k = make_kernel([], rules=[passes.rule("R")], checkers=[], optimizers=[], translate=passes.translator())
    k.compile_params = params
    with pytest.raises(TypeError, match=message):
        stagerun(k)
    assert not events(log, "rule")


@pytest.fixture
def ddr_translator(monkeypatch, passes):
    module = types.ModuleType("velmora.orvix._translate")
    module.PlayDDRTranslator = passes.translator("ddr")
    monkeypatch.setitem(sys.modules, "velmora.orvix._translate", module)
    return module


def overlap_checker(passes, name="OverlapChecker"):
    return passes.checker(name)


def test_an_enabled_rule_takes_the_waveform_memory_route(log, passes, make_kernel, ddr_translator):
    class Renamed(overlap_checker(passes)):
        pass

    k = make_kernel([], rules=[passes.rule("R1", enable=True), passes.rule("R2", enable=False)],
                    checkers=[overlap_checker(passes), passes.checker("Other"), Renamed], optimizers=[])
    stagerun(k)
    assert [e[1] for e in events(log, "check")] == ["Other", "OverlapChecker"]  # the renamed subclass runs
    assert [e[1] for e in events(log, "translate")] == ["ddr"]


def test_normal_route_runs_the_overlap_checker_and_the_kernels_translator(log, passes, make_kernel, ddr_translator):
    k = make_kernel([], rules=[passes.rule("R1", enable=False)], checkers=[overlap_checker(passes)], optimizers=[],
                    translate=passes.translator())
    stagerun(k)
    assert [e[1] for e in events(log, "check")] == ["OverlapChecker"]
    assert [e[1] for e in events(log, "translate")] == ["translate"]


def test_waveform_memory_route_without_the_translator_module_is_an_import_error(log, passes, make_kernel,
                                                                                 monkeypatch):
    monkeypatch.setitem(sys.modules, "velmora.orvix._translate", types.ModuleType("velmora.orvix._translate"))
    k = make_kernel([], rules=[passes.rule("R", enable=True)], checkers=[], optimizers=[])
    with pytest.raises(ImportError, match="PlayDDRTranslator"):
        stagerun(k)


def test_kernel_list_keeps_its_objects_and_order(passes, make_kernel):
    items = [IRNop(), IRNop()]
    k = make_kernel(items, rules=[passes.rule("R", add=IRNop())], checkers=[], optimizers=[],
                    translate=passes.translator())
    before = list(k.instruction_list)
    stagerun(k)
    assert k.instruction_list == before and len(k.instruction_list) == 2


def test_runner_classes_are_plain_python_classes(passes, make_kernel):
    import inspect
    assert IRPass.__bases__ == (IRPassBase,) and IRPass.__module__ == "velmora.orvix._stagerun"
    assert str(inspect.signature(stagerun)) == "(kernel)" and str(inspect.signature(IRPass)) == "(kernel)"
    assert stagerun.__doc__ and IRPass.run.__doc__ and IRPass.__doc__

    class Mine(IRPass):
        def run(self):
            return ("mine", self.kernel)

    k = make_kernel([])
    assert Mine.with_kernel(k) == ("mine", k) and IRPass(k).kernel is k
    assert isinstance(_stagerun.T, object) and _stagerun.copy.__name__ == "copy"


def test_loading_the_runner_loads_no_pass_module():
    code = ("import sys, velmora.orvix._stagerun; "
            "print(sorted(m for m in sys.modules if m.startswith('velmora')))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "['velmora', 'velmora.orvix', 'velmora.orvix._stagerun']"


def test_help_renders_for_the_runner_and_the_rules():
    import pydoc
    from velmora.orvix import _rules
    for obj in (_stagerun, IRPass, stagerun, _rules, _rules.TimingRule, _rules.acq_olp_index):
        assert pydoc.render_doc(obj, renderer=pydoc.plaintext)
    assert "with_kernel(kernel)" in pydoc.render_doc(IRPass, renderer=pydoc.plaintext)
    assert "order_ins(self, /, ir_list, **kwargs)" in pydoc.render_doc(_rules.TimingRule, renderer=pydoc.plaintext)
