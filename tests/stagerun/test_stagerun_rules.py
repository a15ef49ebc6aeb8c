"""The runner with the module's own rules: a user rule class, the waveform-memory switch, repeated runs."""
import numpy as np

from velmora.orvix import _rules
from velmora.orvix._ir import IRArbWaveform, IRNop, IRPlayDDRImm, IRWaitTrig, IRTrigger, IRDelay
from velmora.orvix._stagerun import stagerun
from ir_lists import DEFAULT_RULES, shape


def default_rules():
    return [getattr(_rules, n) for n in DEFAULT_RULES]


def test_a_user_rule_class_in_pass_params_runs(make_kernel, passes, log):
    class Doubler(_rules.BaseRule):
        def order_ins(self, ir_list, **kwargs):
            return [x for ir in ir_list for x in (ir, IRNop())]

    k = make_kernel([IRDelay(8e-9)], rules=[Doubler, _rules.AutoStopRule], checkers=[], optimizers=[],
                    translate=passes.translator())
    assert shape(stagerun(k)[1]) == ["IRDelay(2)", "IRNop", "IRStop", "IRNop", "IRNop", "IRNop"]


def test_a_waveform_memory_play_switches_the_route(make_kernel, passes, log, monkeypatch):
    import sys
    import types
    module = types.ModuleType("velmora.orvix._translate")
    module.PlayDDRTranslator = passes.translator("ddr")
    monkeypatch.setitem(sys.modules, "velmora.orvix._translate", module)
    play = IRPlayDDRImm(IRArbWaveform("w", np.zeros(16)))
    k = make_kernel([IRWaitTrig(), play], rules=default_rules(), checkers=[passes.checker("OverlapChecker")],
                    optimizers=[])
    stagerun(k)
    assert not [e for e in log if e[0] == "check"] and [e[1] for e in log if e[0] == "translate"] == ["ddr"]
    assert play.mode == 1


def test_repeated_runs_with_trigger_runs_give_the_same_program(make_kernel, passes):
    t = IRWaitTrig()
    items = [t, IRTrigger(), IRTrigger(), IRDelay(40e-9), IRTrigger(), IRDelay(8e-9)]
    k = make_kernel(items, rules=default_rules(), checkers=[], optimizers=[], translate=passes.translator())

    def program():
        out = stagerun(k)[1]
        return shape(out), [(x.wait_time, x.real_wait_time) for x in next(o for o in out if isinstance(o, IRWaitTrig)).ir_sub]

    first = program()
    assert first == program() == program()
    assert sorted(map(id, t.ir_sub)) == sorted(map(id, items[1:]))  # each grouped once, sorted in place
