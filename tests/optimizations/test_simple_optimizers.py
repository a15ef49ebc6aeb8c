"""The optimiser family: module layout, the shallow-copy optimiser and the amplitude rounding."""
import copy
import inspect
import pickle

import pytest

from velmora.orvix import _ir, _optimizations as opt

from opt_lists import play, trig_group


def test_module_names_and_family():
    assert opt.__all__ == ["BaseOptimizer", "JumpImmOptimizer", "PlyiAmpOptimizer", "PlayDDROptimizer"]
    for name in opt.__all__[1:]:
        assert issubclass(getattr(opt, name), opt.BaseOptimizer)
    assert opt.PlayDDROptimizer().enable is False


@pytest.mark.parametrize("cls", [opt.BaseOptimizer, opt.JumpImmOptimizer, opt.PlyiAmpOptimizer])
@pytest.mark.parametrize("arg", [None, (), {}, "nop"])
def test_only_a_list_is_accepted(cls, arg):
    with pytest.raises(TypeError, match="must be a list"):
        cls().optimize_ir(arg)


def test_base_returns_none_and_jump_optimizer_copies():
    items = [_ir.IRNop(), _ir.IRStop()]
    assert opt.BaseOptimizer().optimize_ir(items) is None
    out = opt.JumpImmOptimizer().optimize_ir(items)
    assert out == items and out is not items
    assert all(a is b for a, b in zip(out, items))


@pytest.mark.parametrize("code, rounded", [
    (16383.5, 16384), (2.5, 2), (3.5, 4), (-2.5, -2), (32767, 32767), (1.0, 1), (-0.4, 0), (7, 7)])
@pytest.mark.parametrize("cls", [_ir.IRPlayImm, _ir.IRPlaycImm])
def test_amplitude_codes_round_half_to_even(cls, code, rounded):
    p = play(cls=cls)
    p.amp = code
    items = [p]
    assert opt.PlyiAmpOptimizer().optimize_ir(items) is items
    assert p.amp == rounded and type(p.amp) is int


def test_amplitude_of_half_is_the_even_code():
    p = play(0.5)
    opt.PlyiAmpOptimizer().optimize_ir([p])
    assert p.amp == 16384 and str(p).split()[4] == "16384"


def test_groups_are_rounded_one_level_deep():
    top, in_trig, in_branch, deep = play(0.1), play(0.2), play(0.3), play(0.4)
    inner = trig_group(deep)
    branch = _ir.IRJumpConditional(0, 1, 0)
    branch.ir_sub = [in_branch, inner]
    opt.PlyiAmpOptimizer().optimize_ir([top, trig_group(in_trig), branch])
    assert [p.amp for p in (top, in_trig, in_branch)] == [round(0.1 * 32767), round(0.2 * 32767),
                                                          round(0.3 * 32767)]
    assert deep.amp == 0.4 * 32767


def test_rounding_twice_changes_nothing_and_a_subclass_is_rounded():
    class MyPlay(_ir.IRPlayImm):
        pass

    p = play(0.5, cls=MyPlay)
    o = opt.PlyiAmpOptimizer()
    o.optimize_ir([p])
    o.optimize_ir([p])
    assert p.amp == 16384


def test_an_amplitude_that_is_no_number_fails_after_the_items_before_it():
    first, bad = play(0.5), play(0.5)
    bad.amp = "loud"
    with pytest.raises(TypeError):
        opt.PlyiAmpOptimizer().optimize_ir([first, bad])
    assert first.amp == 16384


def test_classes_behave_as_python_classes():
    assert opt.PlyiAmpOptimizer.optimize_ir.__qualname__ == "PlyiAmpOptimizer.optimize_ir"
    assert list(inspect.signature(opt.PlayDDROptimizer().optimize_ir).parameters) == ["ir_list", "kwargs"]
    assert opt.PlayDDROptimizer.__doc__ and opt.PlayDDROptimizer.optimize_ir.__doc__
    o = opt.PlayDDROptimizer()
    o.enable = True
    for twin in (copy.copy(o), copy.deepcopy(o), pickle.loads(pickle.dumps(o))):
        assert type(twin) is opt.PlayDDROptimizer and twin.enable is True

    class Mine(opt.PlyiAmpOptimizer):
        def optimize_ir(self, ir_list):
            return super().optimize_ir(ir_list)[::-1]

    a, b = play(0.5), play(0.5)
    assert Mine().optimize_ir([a, b]) == [b, a] and a.amp == 16384
