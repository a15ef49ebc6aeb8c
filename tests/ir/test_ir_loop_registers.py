"""The loop register of the hardware loop: construction, text, copies and subclasses."""
import copy
import inspect
import pickle

import numpy as np
import pytest

from velmora.orvix._ir import IRNativeLoop, IRPlaceholder

MNEMONICS = ["lopi", "lopid", "lopit", "lopiq"]


class Kernel:
    """The one member of a kernel that a loop's text reads."""

    def __init__(self):
        self.instr_target_map = {}


def _loop(count=2, **kw):
    kernel, label = Kernel(), IRPlaceholder()
    kernel.instr_target_map[label.tag] = 19
    return IRNativeLoop(count, label, kernel=kernel, **kw)


def test_signature_and_default_register():
    assert str(inspect.signature(IRNativeLoop)) == "(count, target, loop_reg=0, **kwargs)"
    loop = _loop()
    assert loop.loop_reg == 0 and str(loop) == "lopi 2 $19"


@pytest.mark.parametrize("reg", range(4))
def test_each_register_prints_its_mnemonic(reg):
    label = IRPlaceholder()
    by_position, by_name = IRNativeLoop(3, label, reg), _loop(3, loop_reg=reg)
    assert by_position.loop_reg == by_name.loop_reg == reg and type(by_name.loop_reg) is int
    assert str(by_name) == f"{MNEMONICS[reg]} 3 $19"
    assert str(by_position) == f"{MNEMONICS[reg]} 3 $0"


def test_a_register_with_index_is_taken_as_an_int():
    loop = _loop(loop_reg=np.int64(2))
    assert loop.loop_reg == 2 and type(loop.loop_reg) is int and str(loop) == "lopit 2 $19"


@pytest.mark.parametrize("reg, error, text", [
    (4, ValueError, "the loop register must be 0 to 3, got 4"),
    (-1, ValueError, "the loop register must be 0 to 3, got -1"),
    (10 ** 30, ValueError, "the loop register must be 0 to 3, got 1000000000000000000000000000000"),
    ("1", TypeError, "'str' object cannot be interpreted as an integer"),
    (1.0, TypeError, "'float' object cannot be interpreted as an integer"),
    (None, TypeError, "'NoneType' object cannot be interpreted as an integer"),
])
def test_a_register_outside_0_to_3_is_refused(reg, error, text):
    with pytest.raises(error, match=text):
        IRNativeLoop(2, IRPlaceholder(), reg)


def test_the_text_reads_the_register_field_when_it_is_made():
    loop = _loop()
    loop.loop_reg = 3
    assert str(loop) == "lopiq 2 $19"
    loop.loop_reg = 7
    with pytest.raises(ValueError, match="got 7"):
        str(loop)
    del loop.loop_reg  # a loop without a register counts on register 0
    assert str(loop) == "lopi 2 $19"


def test_copies_and_pickles_keep_the_register():
    loop = _loop(loop_reg=2)
    for c in (copy.copy(loop), copy.deepcopy(loop), pickle.loads(pickle.dumps(loop))):
        assert type(c) is IRNativeLoop and c.loop_reg == 2 and c.count == 2
    assert str(copy.copy(loop)) == "lopit 2 $19"


class NamedLoop(IRNativeLoop):
    def __init__(self, count, target, depth, **kw):
        super().__init__(count, target, loop_reg=depth, **kw)


class FixedRegister(IRNativeLoop):
    @property
    def loop_reg(self):
        return 1

    @loop_reg.setter
    def loop_reg(self, value):
        pass


def test_user_subclasses_pass_and_read_the_register():
    kernel, label = Kernel(), IRPlaceholder()
    kernel.instr_target_map[label.tag] = 5
    named = NamedLoop(4, label, 3, kernel=kernel)
    assert named.loop_reg == 3 and str(named) == "lopiq 4 $5"
    assert pickle.loads(pickle.dumps(named)).loop_reg == 3
    fixed = FixedRegister(4, label, 3, kernel=kernel)  # the class's own register wins
    assert fixed.loop_reg == 1 and str(fixed) == "lopid 4 $5"
    with pytest.raises(ValueError):
        NamedLoop(4, label, 4)
