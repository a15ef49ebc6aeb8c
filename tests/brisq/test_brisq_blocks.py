"""Channel queue, IF/ELSE blocks and counted loops: opening, conditions, lowering."""
import numpy as np
import pytest

from brisq_support import kinds
from velmora.compiler import brisq as bq


# ---------------------------------------------------------------- channel


def test_channel_indices():
    ch = bq.InsChannel([1e8, 2e8], [np.zeros(32)])
    assert sorted(ch.f_set) == [0, 1] and sorted(ch.e_set) == [0]
    assert ch.if_stack == [] and ch.looping is False
    f = ch.ins_frame(3e8)
    assert ch.f_set[2] is f and f.instruction is ch


def test_index_after_the_largest_and_frame_numbers():
    ch = bq.InsChannel()
    a = ch.ins_frame(1e8, 7)
    b = ch.ins_frame(2e8)
    assert ch.f_set == {7: a, 8: b}
    out = ch.compile()
    assert out[:2] == [a.format(), b.format()]
    asm = bq.Assembler()
    asm.set_chnl_cmdq(3, out)
    assert [r.frame_idx for r in asm.drive_cmdq[3] if type(r) is bq.QInsFrame] == [0, 1]


def test_same_index_replaces():
    ch = bq.InsChannel()
    ch.ins_frame(1e8, 0)
    b = ch.ins_frame(2e8, 0)
    assert [r for r in ch.compile() if type(r) is bq.QInsFrame] == [b.format()]


@pytest.mark.parametrize("method,msg", [("ins_frame", "frame的idx应为整数，而不是"),
                                        ("ins_envelope", "envelop的idx应为整数，而不是")])
@pytest.mark.parametrize("idx", [1.0, "1", np.int64(1)])
def test_index_must_be_an_int(method, msg, idx):
    ch = bq.InsChannel()
    with pytest.raises(ValueError) as info:
        getattr(ch, method)(1e8, idx)
    assert str(info.value) == msg + str(idx)
    assert ch.f_set == {} and ch.e_set == {}
    assert getattr(ch, method)(1e8, True) is not None  # a boolean is an int


@pytest.mark.parametrize("opener", [lambda ch: ch.ins_loop(2), lambda ch: ch.ins_if("a==1"),
                                    lambda ch: (ch.ins_if("a==1"), ch.ins_else())[1]])
def test_blocks_refuse_frames_and_envelopes(opener):
    ch = bq.InsChannel()
    ch.ins_variable("a", 1)
    blk = opener(ch)
    with pytest.raises(RuntimeError, match="^Cannot create a new frame in the branch$"):
        blk.ins_frame(1e8)
    with pytest.raises(RuntimeError, match="^Cannot create a new envelope in the branch$"):
        blk.ins_envelope(np.zeros(4), 0)
    assert blk.f_set == {} and blk.e_set == {}


@pytest.mark.parametrize("cls", [bq.InsIF, bq.InsElse, bq.InsLoop])
def test_block_built_with_lists_is_refused(cls):
    with pytest.raises(RuntimeError, match="frame in the branch"):
        cls([1e8])
    with pytest.raises(RuntimeError, match="envelope in the branch"):
        cls(None, [np.zeros(4)])


def test_channel_clear():
    ch = bq.InsChannel([1e8])
    ch.ins_variable("a", 1)
    blk = ch.ins_if("a==1")
    lp = ch.ins_loop(2)
    lp.__enter__()
    ch.clear()
    assert ch.i_set == [] and ch.symbol_set == {} and ch.looping is False
    assert ch.if_stack == [blk] and 0 in ch.f_set


class MyChannel(bq.InsChannel):
    """A user's channel: it is its own top-level channel."""


def test_subclass_of_channel_opens_blocks():
    ch = MyChannel()
    ch.ins_variable("a", 1)
    blk = ch.ins_if("a==1")
    assert blk.channel is ch
    assert ch.ins_else()._if is blk
    with ch.ins_loop(2) as lp:
        assert lp.channel is ch and ch.looping is True
        lp.ins_variable("b", 2)
    assert ch.symbol_set == {"a": 0, "b": 1}
    ch.compile()


# ---------------------------------------------------------------- conditions


@pytest.mark.parametrize("formula,value,mask", [("FREQ_3==1", 8, 8), ("FREQ_3==0", 0, 8), ("FREQ_0 == 1", 1, 1),
                                                ("FREQ_5==1", 32, 32), ("  FREQ_1  ==  0 ", 0, 2)])
def test_judgement_conditions(formula, value, mask):
    blk = bq.InsChannel().ins_if(formula)
    key = blk.key_ins
    assert type(key) is bq.QInsJumpWithJudge and (key.value, key.mask, key.target) == (value, mask, None)


def test_variable_condition_and_precedence():
    ch = bq.InsChannel()
    ch.ins_variable("x", 0)
    ch.ins_variable("FREQ_1", 0)
    k1 = ch.ins_if("x==-3").key_ins
    k2 = ch.ins_if("FREQ_1==1").key_ins
    assert type(k1) is bq.QInsJumpWithReg and (k1.reg, k1.value, k1.target) == (0, -3, None)
    assert type(k2) is bq.QInsJumpWithReg and (k2.reg, k2.value) == (1, 1)


@pytest.mark.parametrize("formula,exc,msg", [
    ("a=1", RuntimeError, "The format of formula should be [name] == [value]"),
    ("a==1==2", RuntimeError, "The format of formula should be [name] == [value]"),
    ("FREQ_2==2", RuntimeError, "The format of formula [name] == [value], value should in [0, 1], not 2"),
    ("x==1", RuntimeError, "The specified variable x does not exist"),
    ("FREQ_6==1", RuntimeError, "The specified variable FREQ_6 does not exist"),
    ("a==one", ValueError, None),
    ("FREQ_0==1.0", ValueError, None),
    (5, TypeError, None),
])
def test_condition_refusals_leave_the_receiver_unchanged(formula, exc, msg):
    ch = bq.InsChannel()
    ch.ins_variable("a", 1)
    before = (list(ch.i_set), ch.last_ins, list(ch.if_stack))
    with pytest.raises(exc) as info:
        ch.ins_if(formula)
    if msg:
        assert str(info.value) == msg
    assert (ch.i_set, ch.last_ins, ch.if_stack) == before


def test_formula_is_write_only_and_keeps_the_old_jump_on_refusal():
    blk = bq.InsChannel().ins_if("FREQ_0==1")
    with pytest.raises(RuntimeError, match=r"^InsIF\.formula is a static property$"):
        blk.formula
    key = blk.key_ins
    with pytest.raises(RuntimeError):
        blk.formula = "FREQ_0==3"
    assert blk.key_ins is key
    blk.formula = "FREQ_4==1"
    assert blk.key_ins is not key and blk.key_ins.value == 16

    class MyIF(bq.InsIF):
        pass
    with pytest.raises(RuntimeError, match=r"^MyIF\.formula is a static property$"):
        MyIF().formula


# ---------------------------------------------------------------- IF / ELSE lowering


def test_empty_if_lowering():
    ch = bq.InsChannel()
    blk = ch.ins_if("FREQ_0==1")
    low = blk._compile()
    assert kinds(low) == ["QInsWait", "QInsJumpWithJudge"] + ["QInsWait"] * 6 + \
        ["QInsJump", "QInsWait", "QInsWait", "QInsPlaceholder"]
    assert low[1] is blk.key_ins and low[1].target == low[-1].tag and low[8].target == low[-1].tag


@pytest.mark.parametrize("n_else,else_len", [(0, 3), (1, 3), (3, 3), (4, 4)])
def test_else_part_padding(n_else, else_len):
    ch = bq.InsChannel()
    blk = ch.ins_if("FREQ_0==1")
    body = blk.play_zero(1e-6)
    if n_else:
        el = ch.ins_else()
        recs = [el.play_zero(i * 1e-6) for i in range(n_else)]
    low = blk._compile()
    else_part = low[4:4 + else_len]
    if n_else:
        assert [r.tag for r in else_part[:n_else]] == [r.tag for r in recs]
    assert kinds(else_part[n_else:]) == ["QInsWait"] * (else_len - n_else)
    assert kinds(low[4 + else_len:8 + else_len]) == ["QInsWait", "QInsJump", "QInsWait", "QInsWait"]
    assert low[8 + else_len].tag == body.tag and blk.key_ins.target == body.tag
    assert low[5 + else_len].target == low[-1].tag


def test_lowering_twice_is_fresh_but_same_layout():
    blk = bq.InsChannel().ins_if("FREQ_0==1")
    first_body = blk.wait()
    a, b = blk._compile(), blk._compile()
    assert kinds(a) == kinds(b) and a[1] is b[1]
    assert {r.tag for r in a} & {r.tag for r in b} == {a[1].tag, first_body.tag}
    assert blk.key_ins.target == first_body.tag


def test_else_binding_order_and_refusals():
    ch = bq.InsChannel()
    with pytest.raises(RuntimeError) as info:
        ch.ins_else()
    assert str(info.value) == "The last call of ins_else must be ins_if, not <class 'NoneType'>"
    a = ch.ins_if("FREQ_0==1")
    b = ch.ins_if("FREQ_1==1")
    e1, e2 = ch.ins_else(), ch.ins_else()
    assert e1._if is b and b.ins_else is e1 and e2._if is a and a.ins_else is e2
    assert e1.channel is ch and e1 not in ch.i_set and ch.last_ins is b
    with pytest.raises(RuntimeError, match="^Please call if before calling else$"):
        ch.ins_else()
    ch.ins_if("FREQ_0==1")
    ch.wait()
    with pytest.raises(RuntimeError) as info:
        ch.ins_else()
    assert str(info.value) == f"The last call of ins_else must be ins_if, not {bq.QInsWait}"
    assert len(ch.if_stack) == 1


def test_if_opened_in_a_loop_belongs_to_the_loop():
    ch = bq.InsChannel()
    lp = ch.ins_loop(2)
    inner = lp.ins_if("FREQ_0==1")
    assert inner in lp.i_set and lp.if_stack == [inner] and ch.if_stack == [] and inner.channel is ch
    with pytest.raises(RuntimeError):
        ch.ins_else()
    assert lp.ins_else()._if is inner


def test_if_block_cannot_open_else_of_a_nested_if():
    ch = bq.InsChannel()
    outer = ch.ins_if("FREQ_0==1")
    outer.ins_if("FREQ_1==1")
    with pytest.raises(TypeError):
        outer.ins_else()


@pytest.mark.parametrize("opener,msg", [
    (lambda ch: ch.ins_if("FREQ_0==1"), "Capture is not allowed to call in a branch structure"),
    (lambda ch: (ch.ins_if("FREQ_0==1"), ch.ins_else())[1], "Capture is not allowed to call in a branch structure"),
    (lambda ch: ch.ins_loop(2), "Calling capture in a loop construct is not allowed"),
])
def test_capture_refused_in_blocks(opener, msg):
    blk = opener(bq.InsChannel())
    with pytest.raises(RuntimeError) as info:
        blk.capture(1e-6)
    assert str(info.value) == msg and blk.i_set == []


# ---------------------------------------------------------------- loops


def test_empty_loop_lowering():
    ch = bq.InsChannel()
    lp = ch.ins_loop(3)
    low = lp._compile()
    assert kinds(low) == ["QInsMov", "QInsMov", "QInsWait", "QInsJumpWithReg", "QInsWait", "QInsWait", "QInsJump",
                          "QInsPlaceholder", "QInsWait", "QInsWait"]
    s, a, ex, back, p = low[0], low[1], low[3], low[6], low[7]
    assert (s.reg, s.value, s.type) == (0, 0, "=") and (a.reg, a.value, a.type) == (0, 1, "+")
    assert (ex.reg, ex.value, ex.target) == (0, 3, p.tag) and back.target == a.tag
    assert ch.symbol_set == {lp.var: 0}


def test_loop_body_and_registers():
    ch = bq.InsChannel()
    outer = ch.ins_loop(2)
    c = outer.play_zero(1e-6)
    inner = outer.ins_loop(4)
    low = outer._compile()
    assert len(low) == 11 + 10 and low[1].tag == c.tag and low[-4].target == c.tag
    assert ch.symbol_set == {inner.var: 0, outer.var: 1}
    again = outer._compile()
    assert again[0].reg == 1 and again[0].tag != low[0].tag


def test_variables_named_before_compile_get_lower_registers():
    ch = bq.InsChannel()
    lp = ch.ins_loop(2)
    lp.ins_variable("x", 1)
    ch.ins_variable("y", 1)
    ch.compile()
    assert ch.symbol_set == {"x": 0, "y": 1, lp.var: 2}


def test_loop_counter_counts_against_the_limit():
    ch = bq.InsChannel()
    for i in range(16):
        ch.ins_variable(f"v{i}", 0)
    ch.ins_loop(2)
    with pytest.raises(RuntimeError, match="^Up to 16 variables can be configured$"):
        ch.compile()


@pytest.mark.parametrize("count", [0, -1, 0.5, False])
def test_loop_count_below_one_is_refused(count):
    ch = bq.InsChannel()
    with pytest.raises(ValueError, match="at least once"):
        ch.ins_loop(count)
    assert ch.i_set == [] and ch.last_ins is None


def test_loop_count_is_otherwise_passed_on():
    ch = bq.InsChannel()
    assert ch.ins_loop(1).times == 1
    assert ch.ins_loop(2.5).times == 2.5
    assert ch.ins_loop("3").times == "3"


def test_loop_with_block_flags_the_channel():
    ch = bq.InsChannel()
    with ch.ins_loop(2) as lp:
        assert ch.looping is True and lp.looping is False
        with pytest.raises(RuntimeError, match="^The current object is already in the loop$"):
            ch.ins_loop(2)
        nested = lp.ins_loop(3)
        assert nested in lp.i_set
    assert ch.looping is False
    ch.ins_loop(2)
    with pytest.raises(ZeroDivisionError):
        with ch.ins_loop(2):
            1 / 0
    assert ch.looping is False


def test_from_channel_builds_the_callers_class():
    class MyLoop(bq.InsLoop):
        pass
    ch = bq.InsChannel()
    lp = MyLoop.from_channel(ch)
    assert type(lp) is MyLoop and lp.channel is ch and lp.times is None and lp.i_set == []
    assert len(lp.var) == 10
