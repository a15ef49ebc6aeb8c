"""The instruction queue: emitters, the variable table, closing waits, clear, with-blocks, lookup."""
import inspect
import json

import numpy as np
import pytest

from brisq_support import kinds
from velmora.compiler import brisq as bq


def test_new_queue_and_end():
    q = bq.InstructionQ()
    assert q.length == 0 and q.i_set == [] and q.f_set == {} and q.e_set == {}
    assert q.symbol_set == {} and q.symbol_idx == -1 and q.is_first_trig is True and q.last_ins is None
    rec = q.end()
    assert kinds(q.i_set) == ["QInsWait", "QInsEnd"] and q.length == 2
    assert rec is q.i_set[-1] is q.last_ins


@pytest.mark.parametrize("calls,expected", [
    (["wait", "end"], ["QInsWait", "QInsEnd"]),
    (["end", "end"], ["QInsWait", "QInsEnd", "QInsWait", "QInsEnd"]),
    (["wait_for_trigger"], ["QInsWaitTrig"]),
    (["wait_for_trigger", "wait_for_trigger"], ["QInsWaitTrig", "QInsWait", "QInsWaitTrig"]),
    (["wait_for_trigger", "end"], ["QInsWaitTrig", "QInsWait", "QInsEnd"]),
    (["wait_for_trigger", "clear", "wait_for_trigger"], ["QInsWaitTrig"]),
    (["wait", "clear", "end"], ["QInsEnd"]),  # last_ins survives clear
])
def test_closing_and_trigger_waits(calls, expected):
    q = bq.InstructionQ()
    for c in calls:
        getattr(q, c)()
    assert kinds(q.i_set) == expected


def test_emitters_build_records_with_fresh_tags():
    ch = bq.InsChannel([1e8], [np.zeros(32)])
    f, e = ch.f_set[0], ch.e_set[0]
    recs = [ch.play_wave(f * e), ch.play_zero(1e-6), ch.inc_phase(f, 0.5), ch.ins_reset_frame("all", f),
            ch.capture(1e-6), ch.wait()]
    assert ch.i_set == recs and all(a is b for a, b in zip(ch.i_set, recs))
    assert len({r.tag for r in recs} | {f.tag, e.tag}) == len(recs) + 2
    pw = recs[0]
    assert (pw.frame, pw.envelop, pw.amp, pw.attach_freq, pw.attach_phase) == (f.tag, e.tag, 1, 0, 0)
    assert all(type(v) is int for v in (pw.amp, pw.attach_freq, pw.attach_phase))
    assert recs[2] == bq.QInsIncPhase(recs[2].tag, 0.5, f.tag)
    assert recs[3] == bq.QInsResetF(recs[3].tag, "all", f.tag)
    assert recs[4] == bq.QInsCapture(recs[4].tag, 1e-6, 0) and type(recs[4].probe_delay) is int
    assert ch.play_wave(wave=f * e, amp=0.5, freq=1e6, phase=0.1).attach_phase == 0.1


def test_play_wave_takes_only_a_signal():
    ch = bq.InsChannel([1e8])
    with pytest.raises(RuntimeError) as info:
        ch.play_wave(ch.f_set[0])
    assert str(info.value) == f"The parameter wave should be Signal, not {bq.Frame}"
    with pytest.raises(AttributeError):
        ch.play_wave(bq.Signal(ch, {}))  # its parts are none
    with pytest.raises(AttributeError):
        ch.inc_phase(object(), 1.0)
    assert ch.length == 0


def test_variables_take_registers_in_order_of_first_use():
    q = bq.InstructionQ()
    a = q.ins_variable("a", 5)
    b = q.ins_variable("b", 1)
    c = q.ins_add("a", 2)
    assert [(r.reg, r.value, r.type) for r in (a, b, c)] == [(0, 5, "="), (1, 1, "="), (0, 2, "+")]
    assert q.symbol_set == {"a": 0, "b": 1}


def test_sixteen_variables_at_most():
    q = bq.InstructionQ()
    for i in range(16):
        assert q.ins_variable(f"v{i}", i).reg == i
    n = q.length
    for name in ("v16", "v17"):
        with pytest.raises(RuntimeError, match="^Up to 16 variables can be configured$"):
            q.ins_variable(name, 0)
    assert q.length == n and q.symbol_idx == 17
    assert q.ins_add("v3", 1).reg == 3
    q.clear()
    assert q.ins_variable("x", 0).reg == 0


@pytest.mark.parametrize("value,stored", [(2.9, 2), (-2.9, -2), (True, 1), (7, 7), (np.int64(4), 4)])
def test_variable_value_conversion(value, stored):
    rec = bq.InstructionQ().ins_variable("a", value)
    assert rec.value == stored and type(rec.value) is int


@pytest.mark.parametrize("reg,value,arg", [("a", "1", "value"), ("a", None, "value"), (None, 1, "reg"),
                                           (3, 1, "reg"), (type("S", (str,), {})("a"), 1, "reg")])
def test_variable_argument_refusals(reg, value, arg):
    q = bq.InstructionQ()
    with pytest.raises(TypeError, match=f"'{arg}'"):
        q.ins_variable(reg, value)
    assert q.length == 0 and q.symbol_set == {}


def test_variable_value_without_integer_value():
    q = bq.InstructionQ()
    with pytest.raises(ValueError):
        q.ins_variable("a", float("nan"))
    with pytest.raises(OverflowError):
        q.ins_add("a", float("inf"))
    assert q.length == 0 and q.symbol_set == {}


def test_block_variables_live_in_the_channel_table():
    ch = bq.InsChannel()
    ch.ins_variable("a", 0)
    for block in (ch.ins_loop(2), ch.ins_if("a==1")):
        rec = block.ins_variable("b", 1)
        assert rec.reg == 1 and block.symbol_set == {}
    assert ch.symbol_set == {"a": 0, "b": 1}


def test_clear_keeps_frames_envelopes_and_the_list_object():
    ch = bq.InsChannel([1e8], [np.zeros(32)])
    items = ch.i_set
    ch.ins_variable("a", 1)
    ch.wait_for_trigger()
    f_set, e_set = dict(ch.f_set), dict(ch.e_set)
    ch.clear()
    assert ch.i_set is items and items == [] and ch.symbol_set == {} and ch.symbol_idx == -1
    assert ch.is_first_trig is True and ch.f_set == f_set and ch.e_set == e_set


def test_plain_queue_refuses_frames_and_envelopes():
    with pytest.raises(RuntimeError, match="^Cannot create a new frame in the branch$"):
        bq.InstructionQ([1e8])
    with pytest.raises(RuntimeError, match="^Cannot create a new envelope in the branch$"):
        bq.InstructionQ(envelopes=[np.zeros(4)])
    bq.InstructionQ([], [])
    q = bq.InstructionQ()
    with pytest.raises(RuntimeError):
        q.ins_frame(1e8, 0)
    assert q.f_set == {}


def test_with_block_binds_the_queue_and_lets_errors_through():
    q = bq.InstructionQ()
    with pytest.raises(KeyError):
        with q as same:
            assert same is q
            q.wait()
            raise KeyError("x")
    assert q.length == 1


def test_lookup_prints_the_compiled_texts(capsys):
    q = bq.InstructionQ()
    q.wait()
    q.lookup()
    out = capsys.readouterr().out
    texts = [str(r) for r in q.compile()]
    assert out == "[\n" + ",\n".join("    " + json.dumps(t) for t in texts) + "\n]\n"
    assert kinds(q.i_set) == ["QInsWait", "QInsEnd"]


def test_lookup_escapes_like_json(capsys):
    class Q(bq.InstructionQ):
        def compile(self):
            return ["plain", "中文\n\"q\"\\", "\x01\x7f", "\U0001F600", bq.QInsWait("t")]
    Q().lookup()
    out = capsys.readouterr().out
    assert out == json.dumps(Q().compile()[:4] + ["QInsWait(tag='t')"], indent=4) + "\n"


def test_lookup_writes_through_sys_stdout(monkeypatch):
    import io
    import sys
    buf = io.StringIO()
    monkeypatch.setattr(sys, "stdout", buf)
    bq.InstructionQ().lookup()
    assert buf.getvalue().startswith("[\n    \"QInsWait(tag=")


@pytest.mark.parametrize("cls", [bq.InstructionQ, bq.InsChannel, bq.InsIF, bq.InsElse, bq.InsLoop])
def test_signatures_and_docstrings(cls):
    assert str(inspect.signature(cls)) == "(freqs=None, envelopes=None)"
    for name in ("play_wave", "ins_variable", "compile", "capture", "wait"):
        meth = getattr(cls, name)
        assert meth.__doc__ and "\n" not in meth.__doc__.strip()
        assert "pybind11" not in meth.__qualname__
    assert str(inspect.signature(cls.play_wave)) == "(self, /, wave, amp=1, freq=0, phase=0)"
    assert cls.__doc__


def test_arguments_by_keyword_and_wrong_counts():
    q = bq.InstructionQ()
    assert q.play_zero(width=1e-6).width == 1e-6
    with pytest.raises(TypeError):
        q.play_zero()
    with pytest.raises(TypeError):
        q.wait(1)
    with pytest.raises(TypeError):
        q.capture(1e-6, delay=0, extra=1)


def test_signature_of_users_subclasses():
    class Plain(bq.InsChannel):
        pass

    class Own(bq.InsChannel):
        def __init__(self, n_frames):
            super().__init__([1e8] * n_frames)
    assert str(inspect.signature(Plain)) == "(freqs=None, envelopes=None)"
    assert str(inspect.signature(Own)) == "(n_frames)"
    assert str(inspect.signature(bq.Frame)) == "(ins_obj, ins_id, freq)"
    assert not hasattr(Own(1), "__signature__")
