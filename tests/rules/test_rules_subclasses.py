"""The C++ path for the IR module's own classes and the Python protocol for users' subclasses give the
same program; subclasses of the rule classes keep the behaviour and their overrides take part."""
import numpy as np
import pytest

from velmora.orvix import _ir, _rules
from velmora.orvix._ir import UnfixIR
from doubles import KernelDouble
from ir_lists import DEFAULT_RULES, apply_rules, shape


def program(sub):
    """A kernel using every kind of instruction the rules treat apart; `sub` wraps each class."""
    c = {name: sub(getattr(_ir, name)) for name in (
        "IREnvelope", "IRFrame", "IRWaitTrig", "IRPlayImm", "IRWait", "IRCapture", "IRTrigger", "IRPlaceholder",
        "IRNop", "IRDelay", "IRAdd", "IRMov", "IRJumpImmNormal", "IRTimingPlaceholder", "IRFrameRst")}
    env, env2 = c["IREnvelope"](np.zeros(64)), c["IREnvelope"](np.zeros(40))
    frame = c["IRFrame"](1e6, 0, 0)
    label = c["IRPlaceholder"]()
    items = [env, frame, c["IRMov"](1, 2), env2, label, c["IRTrigger"]()]
    for i in range(3):
        items += [c["IRWaitTrig"](), c["IRTrigger"](), c["IRFrameRst"](), c["IRPlayImm"](frame, env, 0.5, 0, 1e6, 0),
                  c["IRWait"]((10 + 7 * i) * 4e-9), c["IRWait"](1e-9), c["IRAdd"](),
                  c["IRCapture"]([1e6], 1e-6, 0, 1e-6, False, False, False, False), c["IRDelay"](4e-9 * i)]
    tp = c["IRTimingPlaceholder"]()
    items += [tp, c["IRPlayImm"](frame, env2, 0.5, 0, 1e6, 0), c["IRJumpImmNormal"](label)]
    for n, x in enumerate(items):
        x.line = n + 1
    return KernelDouble(items)


def describe(lst):
    out = []
    for x in lst:
        out.append((shape([x])[0] if not isinstance(x, UnfixIR) else type(x).__name__, x.wait_time,
                    x.real_wait_time, x.line))
        if isinstance(x, UnfixIR):
            out.append(describe(x.ir_sub))
    return out


def subclass(cls):
    return type(cls.__name__, (cls,), {})


def overriding(cls):
    """A subclass whose timing members are Python properties giving the same values."""
    ns = {"overhead": property(lambda self: cls.overhead.__get__(self)),
          "wait_time": property(lambda self: cls.wait_time.__get__(self),
                                lambda self, v: cls.wait_time.__set__(self, v))}
    return type(cls.__name__, (cls,), ns)


@pytest.mark.parametrize("wrap", [subclass, overriding])
def test_users_subclasses_give_the_same_program(wrap):
    plain, mine = program(lambda c: c), program(wrap)
    assert describe(apply_rules(plain.instruction_list, plain)) == describe(apply_rules(mine.instruction_list, mine))


@pytest.mark.parametrize("name", DEFAULT_RULES)
def test_subclasses_of_the_rules_give_the_same_program(name):
    plain, mine = program(lambda c: c), program(lambda c: c)
    Sub = type("Sub" + name, (getattr(_rules, name),), {})
    names = [n if n != name else Sub for n in DEFAULT_RULES]
    out_plain = apply_rules(plain.instruction_list, plain)
    working = list(mine.instruction_list)
    for n in names:
        rule = n() if isinstance(n, type) else getattr(_rules, n)()
        working = rule.order_ins(working, **mine.compile_params, kernel=mine)
    assert describe(out_plain) == describe(working)


@pytest.mark.parametrize("name, keys", [("KernelRule", {"da_srate"}), ("ReTagRule", {"da_srate", "is_unfix"}),
                                        ("HalfPreTimingRule", set()),
                                        ("PlayDDRRule", {"da_srate", "wait_trig", "trig_source"})])
def test_an_order_ins_override_is_called_for_every_group(name, keys):
    calls = []

    class Logged(getattr(_rules, name)):
        def order_ins(self, ir_list, **kw):
            calls.append(kw)
            return super().order_ins(ir_list, **kw)

    k = program(lambda c: c)
    lst = apply_rules(k.instruction_list, k, DEFAULT_RULES[:6])
    Logged().order_ins(lst, da_srate=1)
    owners = sum(isinstance(x, UnfixIR) for x in lst)
    assert len(calls) == owners + 1 and calls[0] == {"da_srate": 1}
    assert all(set(kw) == keys for kw in calls[1:])
    if name == "PlayDDRRule":  # the trigger waits' groups, then the branch label's
        assert [kw["wait_trig"] for kw in calls[1:]] == [True, True, True, False]


def nested_owners():
    """A group owner whose group holds another group owner (the grouping never makes one)."""
    inner = _ir.IRWaitTrig()
    inner.ir_sub = [_ir.IRNop()]
    outer = _ir.IRWaitTrig()
    outer.ir_sub = [_ir.IRNop(), inner]
    return [outer]


# A rule that hands its own keyword to the call for a sub-list fails on a group owner inside a sub-list, as the
# call through the object does (a subclass overriding order_ins), on the module's own class too.
@pytest.mark.parametrize("name, key", [("PlayDDRRule", "wait_trig"), ("ReTagRule", "is_unfix")])
@pytest.mark.parametrize("own", [True, False], ids=["own-class", "overriding-subclass"])
def test_an_owner_inside_a_group_is_refused_on_both_routes(name, key, own):
    base = getattr(_rules, name)
    cls = base
    if not own:
        cls = type("Mine", (base,), {"order_ins": lambda self, ir_list, **kw: base.order_ins(self, ir_list, **kw)})
    with pytest.raises(TypeError, match=f"order_ins\\(\\) got multiple values for keyword argument '{key}'"):
        cls().order_ins(nested_owners(), da_srate=1)
