"""Making a rule object: the own classes' construction runs their own
__init__, and a change of __init__ on a rule class or its base at run time is
what construction runs from then on, as for any Python class."""
import pytest

from velmora.orvix import _rules

CLASSES = list(_rules.__all__) + ["JumpRule"]


@pytest.mark.parametrize("name", CLASSES)
def test_an_own_rule_is_made_with_its_own_state(name):
    rule = getattr(_rules, name)()
    expected = {"ir_list": [], "enable": False} if name == "PlayDDRRule" else {"ir_list": []}
    assert vars(rule) == expected


@pytest.mark.parametrize("name", CLASSES)
@pytest.mark.parametrize("args, kwargs", [((1,), {}), ((), {"x": 1}), ((1, 2), {"y": 3})],
                         ids=["positional", "keyword", "both"])
def test_construction_with_arguments_refuses_as_init_does(name, args, kwargs):
    cls = getattr(_rules, name)
    with pytest.raises(TypeError) as direct:
        cls.__init__(cls.__new__(cls), *args, **kwargs)
    with pytest.raises(TypeError) as made:
        cls(*args, **kwargs)
    assert str(made.value) == str(direct.value)


@pytest.mark.parametrize("patched", ["BaseRule", "EnvelopeRule"])
def test_init_patched_at_run_time_is_what_construction_runs(patched):
    cls = getattr(_rules, patched)
    had = "__init__" in cls.__dict__
    own = cls.__dict__.get("__init__")
    calls = []

    def init(self, *args, **kwargs):
        calls.append(type(self).__name__)
        self.ir_list = ["patched"]

    type.__setattr__(cls, "__init__", init)
    try:
        assert _rules.EnvelopeRule().ir_list == ["patched"]
        assert _rules.EnvelopeRule(1, k=2).ir_list == ["patched"]
        assert calls == ["EnvelopeRule", "EnvelopeRule"]
    finally:
        if had:
            type.__setattr__(cls, "__init__", own)
        else:
            type.__delattr__(cls, "__init__")
    assert vars(_rules.EnvelopeRule()) == {"ir_list": []}
    assert calls == ["EnvelopeRule", "EnvelopeRule"]


def test_init_returning_a_value_is_refused():
    def init(self):
        return 1

    own = _rules.BaseRule.__dict__["__init__"]
    type.__setattr__(_rules.BaseRule, "__init__", init)
    try:
        with pytest.raises(TypeError, match="should return None, not 'int'"):
            _rules.WitiRule()
    finally:
        type.__setattr__(_rules.BaseRule, "__init__", own)
    assert vars(_rules.WitiRule()) == {"ir_list": []}


def test_user_subclass_runs_its_own_init():
    class Mine(_rules.TimingRule):
        def __init__(self, note):
            super().__init__()
            self.note = note

    assert vars(Mine("n")) == {"ir_list": [], "note": "n"}
