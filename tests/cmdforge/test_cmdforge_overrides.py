"""The Assembler calls its named operations through the object: a subclass's
override (or one set on the class or the instance) takes part in the intake,
and pass-through overrides give exactly the results of the built-in path."""

import itertools

import numpy as np
import pytest

from cmdq_lists import own, program
from velmora.compiler import cmdforge as cf

INTAKE_ORDER = ["_clear_drive_cache", "extract_envelop", "extract_frame", "divide_cmd", "_link_wave",
                "_optimize_drive_q", "_optimize_probe_q", "_link_jump"]


def spy_class(names, calls):
    """A subclass whose listed operations record their call and hand on to the built-in one."""
    ns = {}
    for name in names:
        if name == "extract_frame":
            def op(cmdq, _name=name):
                calls.append(_name)
                return cf.Assembler.extract_frame(cmdq)
            ns[name] = staticmethod(op)
        else:
            def op(self, *args, _name=name):
                calls.append(_name)
                return getattr(super(cls, self), _name)(*args)
            ns[name] = op
    cls = type("Spy", (cf.Assembler,), ns)
    return cls


def shape(a):
    """What an intake left, with the fresh tags replaced by their order of appearance."""
    def kinds(q):
        return [type(r).__name__ for r in q]
    return {
        "drive": {k: kinds(q) for k, q in a.drive_cmdq.items()},
        "probe": {k: kinds(q) for k, q in a.probe_cmdq.items()},
        "drive_pos": {k: sorted(m.values()) for k, m in a.drive_symbol.items()},
        "probe_pos": {k: sorted(m.values()) for k, m in a.probe_symbol.items()},
        "frames": {k: sorted(m) for k, m in a.frame_symbol.items()},
        "envelopes": {k: sorted(m) for k, m in a.envelop_symbol.items()},
        "tallies": (a.capture_count, a.capture_points),
    }


def run(cls):
    a = cls()
    a.set_drive_delay(3, 8e-9)
    a.set_probe_delay(1, 4.8e-8)
    for i, da in enumerate([3, 4, 12]):
        a.set_chnl_cmdq(da, program(own, i))
    return a, a.assemble()


def assert_same_arrays(x, y):
    for p, q in zip(x, y):
        assert list(p) == list(q)
        for k in p:
            assert p[k].dtype == q[k].dtype and np.array_equal(p[k], q[k]), k


@pytest.mark.parametrize("names", [INTAKE_ORDER] + [[n] for n in INTAKE_ORDER])
def test_pass_through_overrides_are_called_and_change_nothing(names):
    calls = []
    base, base_arrays = run(cf.Assembler)
    spied, spied_arrays = run(spy_class(names, calls))
    assert calls and set(calls) == set(names)
    assert shape(spied) == shape(base)
    assert_same_arrays(spied_arrays, base_arrays)


def test_intake_calls_the_operations_in_order():
    calls = []
    a = spy_class(INTAKE_ORDER, calls)()
    a.set_chnl_cmdq(3, program(own, 0))
    assert calls == INTAKE_ORDER


def test_divide_cmd_called_directly_goes_through_the_object():
    calls = []
    a = spy_class(INTAKE_ORDER[4:], calls)()
    a.envelop_symbol[3], remaining = a.extract_envelop(3, program(own, 0))
    a.frame_symbol[3] = a.extract_frame(remaining)
    drive, probe, dsym, psym = a.divide_cmd(3, remaining)
    assert calls == INTAKE_ORDER[4:]
    assert [dsym[r.tag] for r in drive] == list(range(len(drive)))
    assert [psym[r.tag] for r in probe] == list(range(len(probe)))


def test_overrides_that_change_the_result_take_effect():
    class Unmerged(cf.Assembler):
        def _optimize_probe_q(self, queue):
            return queue, {r.tag: i for i, r in enumerate(queue)}

    class Counted(cf.Assembler):
        counter = itertools.count()

        @property
        def generate_tag(self):
            return "T%09d" % next(self.counter)

    lst = [cf.QInsWait("w"), cf.QInsCapture("c", 1.6e-7), cf.QInsWait("w2")]
    a = Unmerged({1: [2]})
    a.set_chnl_cmdq(2, lst)
    assert [type(r).__name__ for r in a.probe_cmdq[1]] == [
        "_QInsPWaitTrig", "_QInsPTrigDelay", "QInsCapture", "_QInsPTrigDelay", "_QInsPJump"]
    b = Counted({1: [2]})
    b.set_chnl_cmdq(2, lst)
    assert all(r.tag.startswith("T") for r in b.probe_cmdq[1])
    assert [r.tag for r in b.drive_cmdq[2]] == ["w", "c", "w2"]  # the silence keeps the capture's tag


def test_an_operation_set_on_the_instance_is_called():
    a = cf.Assembler()
    seen = []

    def divide(ch_id, cmdq):
        seen.append(ch_id)
        return cf.Assembler.divide_cmd(a, ch_id, cmdq)

    a.divide_cmd = divide
    a.set_chnl_cmdq(4, [cf.QInsWait("w")])
    assert seen == [4] and [r.tag for r in a.drive_cmdq[4]] == ["w"]


def test_an_override_installed_while_the_list_is_split_is_honoured():
    class Mine(cf.Assembler):
        pass

    merged = []

    def unmerged(self, queue):
        merged.append(len(queue))
        return queue, {r.tag: i for i, r in enumerate(queue)}

    class Patching(cf.QInsWait):
        @property
        def overhead(self):
            Mine._optimize_probe_q = unmerged
            return 0.0

    a = Mine({1: [2]})
    a.set_chnl_cmdq(2, [Patching("p"), cf.QInsWait("w")])
    assert merged == [4]
    assert [type(r).__name__ for r in a.probe_cmdq[1]] == [
        "_QInsPWaitTrig", "_QInsPTrigDelay", "_QInsPTrigDelay", "_QInsPJump"]
    assert a.probe_cmdq[1][-1].ins_idx == 0


@pytest.mark.parametrize("on_base", [False, True], ids=["on the subclass", "on Assembler"])
def test_a_tag_source_installed_while_the_list_is_split_is_drawn_from_then_on(on_base, monkeypatch):
    def intake(cls):
        counter = itertools.count()

        class Patching(cf.QInsWait):
            @property
            def overhead(self):
                monkeypatch.setattr(cf.Assembler if on_base else cls, "generate_tag",
                                    property(lambda self: f"t{next(counter)}"), raising=False)
                return 0.0

        a = cls({1: [2]})
        a.set_chnl_cmdq(2, [cf.QInsWait("a"), Patching("p"), cf.QInsWait("w"), cf.QInsPlayZero("z", 1e-7)])
        monkeypatch.undo()
        probe = [(type(r).__name__, r.tag) for r in a.probe_cmdq[1][1:]]  # the first tag is a fresh one
        return probe, list(a.probe_symbol[1].items())[1:], next(counter)

    fast = type("Fast", (cf.Assembler,), {})
    stepwise = type("Stepwise", (cf.Assembler,),
                    {"_link_wave": lambda self, ch, q: cf.Assembler._link_wave(self, ch, q)})
    assert intake(fast) == intake(stepwise)


@pytest.mark.parametrize("name,result,exc", [
    ("extract_envelop", ({},), ValueError),
    ("divide_cmd", ([], [], {}), ValueError),
    ("_link_wave", ([], [], {}, {}, {}), ValueError),
    ("_optimize_probe_q", 5, TypeError),
])
def test_an_override_returning_the_wrong_shape_fails_and_changes_nothing(name, result, exc):
    cls = type("Odd", (cf.Assembler,), {})
    a = cls()
    a.set_chnl_cmdq(3, [cf.QInsWait("w")])
    before = (a.drive_cmdq[3], a.probe_cmdq[1], a.raw_cmdq[3], a.capture_count[1], a.envelop_symbol[3])
    setattr(cls, name, lambda self, *args: result)
    with pytest.raises(exc):
        a.set_chnl_cmdq(3, [cf.QInsEnd("e")])
    after = (a.drive_cmdq[3], a.probe_cmdq[1], a.raw_cmdq[3], a.capture_count[1], a.envelop_symbol[3])
    assert all(x is y for x, y in zip(after, before))
