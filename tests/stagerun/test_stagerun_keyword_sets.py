"""The rules' keyword sets on the program route: each rule is given the kernel's compile_params as it is when the
rule is called, read from the kernel once per rule, whatever changes it between two rules (in place, a new
mapping, keys of a str subclass), the same as the rules called one at a time; a keyword set handed out is never
handed out again while anyone holds it or after it was changed."""
import pytest

from doubles import KernelDouble
from route_compare import assert_same_on_both_routes
from test_stagerun_routes import default_passes, waveform_memory_groups
from velmora.orvix import _rules, _stagerun
from velmora.orvix._ir import IRWaitTrig


class Key(str):
    """A str key of its own class."""


def in_place(params, n):
    params["trig_align_time"] = 11 + n


def new_mapping(params, n):
    return dict(params, trig_align_time=11 + n)


def str_subclass_key(params, n):
    params[Key("extra")] = n


CHANGES = {"in place": in_place, "new mapping": new_mapping, "str subclass key": str_subclass_key}
RULES = len(default_passes()["rules"])


class ChangingKernel(KernelDouble):
    """A kernel whose compile_params changes at its read number `at` (counted from 0)."""

    def __init__(self, change, at, **kw):
        self.change, self.at, self.reads = change, -1, 0
        super().__init__(waveform_memory_groups("d.d"), pass_params=default_passes(), **kw)
        self.at, self.reads = at, 0

    @property
    def compile_params(self):
        n, self.reads = self.reads, self.reads + 1
        if n == self.at:
            made = self.change(self._params, n)
            if made is not None:
                self._params = made
        return self._params

    @compile_params.setter
    def compile_params(self, value):
        self._params = value


@pytest.mark.parametrize("at", range(RULES + 1))
@pytest.mark.parametrize("change", list(CHANGES), ids=list(CHANGES))
def test_compile_params_changed_between_rules_reach_the_next_rule_on_both_routes(change, at):
    seen = assert_same_on_both_routes(lambda: ChangingKernel(CHANGES[change], at), "program")
    assert seen["findings"] is not None


def test_a_change_of_the_trigger_alignment_between_rules_reaches_the_timing_rule():
    """The timing rule reads the alignment the kernel has when it is called, not the one of an earlier rule."""
    k = ChangingKernel(in_place, 1)
    _stagerun.stagerun(k)
    assert k.reads >= RULES
    waits = [ir for ir in k.instruction_list if isinstance(ir, IRWaitTrig)]
    assert {w.wait_time for w in waits} == {12}


@pytest.mark.parametrize("mutate", [False, True], ids=["kept", "kept and changed"])
def test_an_entry_holding_a_keyword_set_gets_a_set_of_its_own_next_time(mutate, monkeypatch):
    """An entry in the rules' place that keeps each keyword set it is given never gets the same set twice, and a set
    it changed does not come back."""
    got = []

    def keep(rules, working, keywords):
        for _ in range(3):
            kw = keywords()
            if mutate:
                kw["trig_align_time"] = -1
            got.append(kw)
        return None

    monkeypatch.setattr(_rules, "_order_program", keep)
    k = KernelDouble(waveform_memory_groups("d.d"), pass_params=default_passes())
    _stagerun.stagerun(k)
    assert len({id(kw) for kw in got}) == 3
    expected = dict(k.compile_params, kernel=k)
    assert all(kw == dict(expected, **({"trig_align_time": -1} if mutate else {})) for kw in got)


def test_an_entry_dropping_a_changed_keyword_set_gets_the_kernels_settings_next_time(monkeypatch):
    got = []

    def change_and_drop(rules, working, keywords):
        for _ in range(3):
            kw = keywords()
            got.append(dict(kw))
            kw["trig_align_time"] = -1
            kw.pop("kernel")
        return None

    monkeypatch.setattr(_rules, "_order_program", change_and_drop)
    k = KernelDouble(waveform_memory_groups("d.d"), pass_params=default_passes())
    _stagerun.stagerun(k)
    assert got == [dict(k.compile_params, kernel=k)] * 3
