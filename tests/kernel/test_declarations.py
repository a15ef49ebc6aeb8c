"""Declarations, the symbol tables and re-assignments from capture, receive and ins_envelope."""
import numpy as np
import pytest

from velmora.orvix._ir import IRArbWaveform, IRCapture, IREnvelope, IRJmov, IRMov, IRNlw, IRWait
from walk_helpers import kernel_of, kinds, refusal


def test_registers_are_numbered_and_loaded_in_order():
    k = kernel_of("""
        a: ov.Reg = 5
        b: ov.Reg
        (c): ov.Reg
    """)
    movs = k.instruction_list
    assert kinds(movs) == ["IRMov"] * 3
    assert [(m.idx, m.reg_value) for m in movs] == [(0, 5), (1, 1), (2, 0)]
    assert k.register_symbol == {"a": 0, "feedbackchnl_a": 0, "b": 1, "feedbackchnl_b": 1,
                                 "c": 2, "feedbackchnl_c": 2}
    assert k.register_idx == 3
    assert all(m.kernel is None and m.line == 0 for m in movs)


@pytest.mark.parametrize("decl, table, value, emitted", [
    ("x: ov.Var = 2 * 3", "var_symbol", 6, 0),
    ("x: ov.Var", "var_symbol", 1, 0),
    ("x: ov.Int = 3", "register_symbol", 3, 0),
    ("x: 'float' = 2.5", "var_symbol", 2.5, 0),
    ("x: list[int] = [1, 2]", "var_symbol", [1, 2], 0),
    ("x: np.ndarray = np.zeros(2)", "var_symbol", None, 0),
    ("x: ov.Frame", "frame_symbol", 1, 1),
])
def test_declaration_fills_its_table(decl, table, value, emitted):
    k = kernel_of(decl)
    stored = getattr(k, table)["x"]
    if value is not None:
        assert stored == value
    assert len(k.instruction_list) == emitted


def test_values_of_unhandled_expressions_are_kept():
    # A negative number, a list display and another variable's name are worked out with the variables.
    k = kernel_of("""
        a: ov.Var = -3
        b: ov.Var = [a, 2]
        c: ov.Var = a
        d: ov.Var = (a, -a)
    """)
    assert k.var_symbol == {"a": -3, "b": [-3, 2], "c": -3, "d": (-3, 3)}


def test_envelope_frame_and_waveform_declarations_enter_the_list():
    k = kernel_of("""
        w: ov.ArbWave = ov.init_arbwave({'a': np.ones(4)}, 'a')
        e: ov.Envelope = ov.ins_envelope(np.ones(8))
        f: ov.Frame = ov.init_frame(1e6, 0)
    """)
    w, e, f = k.instruction_list
    assert isinstance(w, IRArbWaveform) and k.var_symbol["w"] is w
    assert isinstance(e, IREnvelope) and k.envelope_symbol["e"] is e
    assert k.frame_symbol["f"] is f and f.idx == 0
    assert [x.line for x in (w, e, f)] == [2, 3, 4]
    assert all(x.kernel is k for x in (w, e, f))


@pytest.mark.parametrize("body, message", [
    ("x: ov.Reg = 1\nx: ov.Var = 2", 'Variable "x" has been defined'),
    ("x: ov.Reg = 1\nfeedbackchnl_x: ov.Var = 2", 'Variable "feedbackchnl_x" has been defined'),
    ("x.y: ov.Var = 1", "Unallowed variable declaration xxx x.y"),
    ("x: int = 1", "Unallowed variable declaration"),
    ("x: ov.Frob = 1", "Unknown variable type Frob"),
    ("x: 3 = 1", "Unallowed variable declaration"),
    ("x: a.b[int] = 1", "Unallowed variable declaration"),
    # the register would load the instruction's text as its value and the capture would be lost
    ("c: ov.Reg = ov.capture(1.024e-6, 0, 1.024e-6)",
     'Register "c" can not be declared from an instruction: declare it with a number, then assign the instruction '
     'to it'),
    ("w: ov.Var = ov.wait(4e-9)\nc: ov.Reg = (1, w)",
     'Register "c" can not be declared from an instruction: declare it with a number, then assign the instruction '
     'to it'),
])
def test_refused_declarations(body, message):
    text = refusal(body)
    assert text.startswith("in kernel k, line ")
    assert text.endswith(":\n" + message)


def test_unknown_type_is_refused_after_the_value_was_worked_out():
    text = refusal("f: ov.Frob = ov.init_frame(1e6, 0)")
    assert text == 'in kernel k, line 2, "f: ov.Frob = ov.init_frame(1e6, 0)":\nUnknown variable type Frob'


def test_capture_into_a_register():
    k = kernel_of("""
        a: ov.Reg = 0
        r: ov.Reg = 0
        r = ov.capture(1e-6, 0, 1e-6)
    """)
    cap, wait, jmov = k.instruction_list[2:]
    assert isinstance(cap, IRCapture) and cap.line == 4 and cap.kernel is k
    assert isinstance(wait, IRWait) and wait.width == 1.2e-7 and wait.kernel is k
    assert isinstance(jmov, IRJmov) and jmov.idx == 1 and jmov.kernel is None


def test_receive_sets_the_register_and_records_its_channel():
    k = kernel_of("""
        a: ov.Reg = 0
        r: ov.Reg = 0
        r = ov.receive(3)
    """)
    nlw = k.instruction_list[-1]
    assert isinstance(nlw, IRNlw) and nlw.idx == 1
    assert k.register_symbol["feedbackchnl_r"] == 3
    assert k.register_symbol["feedbackchnl_a"] == 0


def test_ins_envelope_replaces_the_envelope_entry():
    k = kernel_of("""
        e: ov.Envelope = ov.ins_envelope(np.ones(8))
        e = ov.ins_envelope(np.zeros(8))
        v: ov.Var = 1
        v = ov.ins_envelope(np.zeros(4))
    """)
    first, second, third = k.instruction_list
    assert k.envelope_symbol == {"e": second, "v": third}
    assert k.var_symbol["v"] == 1


@pytest.mark.parametrize("body, message", [
    ("f: ov.Frame = ov.init_frame(1e6, 0)\nf = ov.init_frame(2e6, 0)", "Defining a variable requires a variable type"),
    ("x: ov.Var = 1\nx = 2", "Unallowed variable declaration"),
    ("x: ov.Var = 1\nx = np.zeros(2)", "Unallowed exp declaration"),
    ("x: ov.Var = 1\nx += 1", "Unallowed variable declaration"),
    ("y += 1", "Defining a variable requires a variable type"),
    ("a: ov.Reg = 0\nb: ov.Reg = 0\na = b = ov.capture(1e-6, 0, 1e-6)", "assign must have only one target"),
    ("a: ov.Reg = 0\nb: ov.Reg = 0\na, b = ov.capture(1e-6, 0, 1e-6)", "Defining a variable requires a variable type"),
    # a re-assignment from a plain call and a capture into a name that holds no register are kernel errors
    ("x: ov.Var = 1\nx = capture(1e-6, 0, 1e-6)", "Unallowed exp declaration"),
    ("x: ov.Var = 1\nx = ov.capture(1e-6, 0, 1e-6)", 'Variable "x" is not a register'),
    ("x: ov.Var = 1\nx = ov.receive(1)", 'Variable "x" is not a register'),
])
def test_refused_assignments(body, message):
    assert refusal(body).endswith(":\n" + message)


def test_augmented_assignment_reports_its_own_text():
    text = refusal("x: ov.Var = 1\nx += 1")
    assert text == 'in kernel k, line 3, "x += 1":\nUnallowed variable declaration'


def test_int_declaration_is_a_value_in_ov_calls():
    k = kernel_of("""
        n: ov.Int = 3
        ov.wait(n * 4e-9)
    """)
    assert k.instruction_list[0].width == pytest.approx(12e-9)
