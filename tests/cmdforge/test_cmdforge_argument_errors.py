"""The command-queue module's methods and functions refuse a call of the
wrong shape as a `def` with the parameter list their signature shows
refuses it: same TypeError, same message, for the module's own classes and
for users' subclasses alike."""
import pytest

from signature_binding import def_refusal
from velmora.compiler import cmdforge as cf


class UserAssembler(cf.Assembler):
    pass


class UserWait(cf.QInsWait):
    pass


class UserCapture(cf.QInsCapture):
    pass


class UserNumber(cf.QNumber):
    pass


def _records():
    return {
        "wait": cf.QInsWait("t0"),
        "frame": cf.QInsFrame("t1", 1e8),
        "capture": cf.QInsCapture("t2", 1e-6),
        "probe_delay": cf._QInsPTrigDelay("t3", 1e-6),
        "user_wait": UserWait("t4"),
        "user_capture": UserCapture("t5", 1e-6),
    }


ASSEMBLER_METHODS = [
    "probe_points",
    "longest_points",
    "probe_count",
    "probe_list",
    "trigger_count",
    "set_drive_delay",
    "set_probe_delay",
    "set_chnl_cmdq",
    "_clear_drive_cache",
    "extract_envelop",
    "divide_cmd",
    "_link_wave",
    "_link_jump",
    "_optimize_probe_q",
    "_optimize_drive_q",
    "assemble",
    "__init__",
]

RECORD_METHODS = [
    ("wait", "__bytes__"),
    ("wait", "_pack_cmd"),
    ("wait", "_check_attr"),
    ("frame", "__post_init__"),
    ("capture", "__len__"),
    ("capture", "__bytes__"),
    ("capture", "__post_init__"),
    ("probe_delay", "_pack_cmd"),
    ("user_wait", "__bytes__"),
    ("user_wait", "_pack_cmd"),
    ("user_capture", "__len__"),
]

STATIC = [
    ("KVXCommand.list2bytes", lambda: cf.KVXCommand.list2bytes),
    ("QInsCapture.list2bytes", lambda: cf.QInsCapture.list2bytes),
    ("_ProbeCommand.list2bytes", lambda: cf._ProbeCommand.list2bytes),
    ("QInsFrame.frequency_normalization32", lambda: cf.QInsFrame.frequency_normalization32),
    ("QInsFrame.phase_normalization32", lambda: cf.QInsFrame.phase_normalization32),
    ("Assembler.extract_frame", lambda: cf.Assembler.extract_frame),
    ("UserWait.list2bytes", lambda: UserWait.list2bytes),
    ("orv_config", lambda: cf.orv_config),
    ("_align_envelope_step", lambda: cf._align_envelope_step),
]

BOUND = (
    [(f"Assembler.{m}", (lambda m=m: getattr(cf.Assembler(), m))) for m in ASSEMBLER_METHODS]
    + [(f"UserAssembler.{m}", (lambda m=m: getattr(UserAssembler(), m))) for m in ASSEMBLER_METHODS]
    + [(f"{r}.{m}", (lambda r=r, m=m: getattr(_records()[r], m))) for r, m in RECORD_METHODS]
    + [(f"QNumber.{m}", (lambda m=m: getattr(cf.QNumber(), m)))
       for m in ("__init__", "__int__", "__float__", "__str__", "__bool__", "__repr__")]
    + [(f"UserNumber.{m}", (lambda m=m: getattr(UserNumber(), m))) for m in ("__init__", "__float__", "__repr__")]
    + STATIC
)

CALLS = [
    ((), {}),
    ((1,), {}),
    ((1, 2), {}),
    ((1, 2, 3, 4, 5), {}),
    ((), {"no_such_parameter": 1}),
    ((), {"self": 1}),
    ((1,), {"probe_ch": 1}),
    ((1,), {"ch_id": 1}),
    ((1,), {"cmd": 1}),
    ((1,), {"queue": 1, "extra": 2}),
    ((1, 2), {"cmdq": 3}),
    ((), {"name": 1}),
]


@pytest.mark.parametrize("name, make", BOUND, ids=[b[0] for b in BOUND])
@pytest.mark.parametrize("args, kwargs", CALLS)
def test_a_call_the_signature_refuses_is_refused_with_the_same_message(name, make, args, kwargs):
    fn = make()
    expected = def_refusal(fn, args, kwargs)
    if expected is None:
        return  # the call binds; what it then does is tested elsewhere
    with pytest.raises(TypeError) as caught:
        fn(*args, **kwargs)
    assert str(caught.value) == expected


@pytest.mark.parametrize(
    "fn, args, kwargs, expected",
    [
        (lambda: cf.KVXCommand.list2bytes, (), {"cmd": [0] * 9}, bytes(32)),
        (lambda: cf.QInsCapture.list2bytes, (), {"cmd": [0] * 8}, bytes(16)),
        (lambda: cf._align_envelope_step, (), {"nbytes": 0}, 0),
        (lambda: cf.Assembler().probe_count, (), {"probe_ch": 1}, 0),
        (lambda: UserAssembler().probe_count, (), {"probe_ch": 1}, 0),
        (lambda: cf.QInsFrame.phase_normalization32, (), {"phase": 0.0}, 0),
    ],
)
def test_a_parameter_given_by_keyword_binds(fn, args, kwargs, expected):
    assert fn()(*args, **kwargs) == expected
