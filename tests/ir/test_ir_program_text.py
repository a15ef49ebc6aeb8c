"""The translator's text loop made in C++ (hooks.program_text) and the per-class dispatch behind it."""
import pytest

from velmora.orvix import _ir
from velmora import _testhooks as hooks


class Kernel:
    def __init__(self):
        self.compile_params = {}
        self.instr_target_map = {}


def translator_lines(items):
    width = max((len(o) for o in items), default=0) + 8
    return [str(o).ljust(width) for o in items]


def test_program_text_pads_every_line_to_the_longest_plus_8():
    k = Kernel()
    label, nop = _ir.IRPlaceholder(), _ir.IRNop()
    items = [nop, _ir.IRDelay(1.2e-7), _ir.IRJumpImmNormal(label, kernel=k), _ir.IRWait(1e-6)]
    k.instr_target_map[label.tag] = 12
    lines = hooks.program_text(items)
    assert lines == translator_lines(items)
    assert lines[0] == "nop" + " " * 13 and lines[2] == "jali $12" + " " * 8 and lines[3] == " " * 16
    assert hooks.program_text([]) == []


def test_program_text_takes_user_overrides_and_any_item():
    calls = []

    class Counted(_ir.IRNop):
        def _pack_cmd(self):
            calls.append(self)
            return "counted"

    class OwnStr(_ir.IRStop):
        def __str__(self):
            return "own str, much longer"

    class OwnLen(_ir.IRNop):
        def __len__(self):
            return 30

    c = Counted()
    items = [c, OwnStr(), OwnLen(), "plain text"]
    assert hooks.program_text(items) == translator_lines(items)
    assert len(hooks.program_text(items)[0]) == 38
    calls.clear()
    hooks.program_text([c])
    assert calls == [c, c]  # one text for len(), one for str()


def test_program_text_errors():
    class NotText(_ir.IRNop):
        def _pack_cmd(self):
            return 5

    with pytest.raises(TypeError, match="non-string"):
        hooks.program_text([NotText()])
    with pytest.raises(TypeError):
        hooks.program_text((_ir.IRNop(),))
    with pytest.raises(TypeError):
        hooks.program_text([_ir.IRNop(), 5])  # len() of an int
    k = Kernel()
    with pytest.raises(AttributeError):  # a jump with a kernel and no target
        hooks.program_text([_ir.IRJumpImmNormal(None, kernel=k)])


def test_dispatch_follows_a_class_changed_after_use():
    class Mid(_ir.IRStop):
        pass

    class Leaf(Mid):
        pass

    o, before = Leaf(), _ir.IRStop()
    assert (str(o), len(o), hooks.texts([o])) == ("stop", 4, ["stop"])
    hooks.scan([before, o])
    assert before.real_wait_time == 1 - 1
    Mid._pack_cmd = lambda self: "patched"
    Mid.overhead = property(lambda self: 9)
    assert (str(o), len(o), hooks.texts([o]), hooks.program_text([o])) == ("patched", 7, ["patched"], ["patched" + " " * 8])
    hooks.scan([before, o])
    assert before.real_wait_time == 1 - 9
    del Mid._pack_cmd, Mid.overhead
    assert (str(o), hooks.texts([o])) == ("stop", ["stop"])
    hooks.scan([before, o])
    assert before.real_wait_time == 1 - 1


def test_dispatch_when_check_attr_changes_the_class():
    class Jump(_ir.IRJumpImmNormal):
        def mapping_target(self):
            type(self)._pack_cmd = lambda self: "changed by the check"

    o = Jump(None)
    assert str(o) == "changed by the check"
    assert hooks.texts([Jump(None)]) == ["changed by the check"]


def test_jump_target_tag_read_from_module_and_user_objects():
    class Label:
        tag = "0123456789"

    k = Kernel()
    own, user = _ir.IRPlaceholder(), Label()
    k.instr_target_map.update({own.tag: 4, Label.tag: 7})
    assert str(_ir.IRJumpImmNormal(own, kernel=k)) == "jali $4"
    assert str(_ir.IRJumpImmNormal(user, kernel=k)) == "jali $7"
    own.tag = Label.tag  # a retagged label
    assert str(_ir.IRJumpImmNormal(own, kernel=k)) == "jali $7"

    class Renamed(_ir.IRPlaceholder):
        @property
        def tag(self):
            return "0123456789"

        @tag.setter
        def tag(self, value):
            pass

    assert str(_ir.IRJumpImmNormal(Renamed(), kernel=k)) == "jali $7"


def test_class_replaced_and_collected_during_the_check():
    import gc

    class Other(_ir.IRJumpImmNormal):
        def _pack_cmd(self):
            return "other"

    def make():
        def mapping_target(self):
            self.__class__ = Other
            gc.collect()  # the old class has no other reference left

        return type("Once", (_ir.IRJumpImmNormal,), {"mapping_target": mapping_target})(None)

    assert str(make()) == "other"
    assert hooks.texts([make(), make()]) == ["other", "other"]
    assert hooks.program_text([make()]) == ["other" + " " * 8]
