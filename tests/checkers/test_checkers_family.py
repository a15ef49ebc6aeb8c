"""The checker module's namespace, the checker classes as Python classes, and the error entries."""
import copy
import inspect
import pickle

import pytest

from velmora.orvix import _checkers, _errors, _ir
from velmora.orvix._checkers import (BaseChecker, CapiChecker, DrstChecker, EmptyWtgChecker, EnvelopeChecker,
                                     FmsiChecker, IRNumberChecker, OverlapChecker, PlyChecker, SequenceChecker,
                                     TwoCapiChecker)

ALL = ["BaseChecker", "OverlapChecker", "EnvelopeChecker", "TwoCapiChecker", "SequenceChecker", "PlyChecker",
       "DrstChecker", "CapiChecker", "FmsiChecker", "IRNumberChecker", "EmptyWtgChecker"]
PIPELINE = [OverlapChecker, EnvelopeChecker, FmsiChecker, PlyChecker, DrstChecker, CapiChecker, IRNumberChecker,
            TwoCapiChecker, EmptyWtgChecker]
FUNCTIONS = ["append_error", "check_overlap_time", "check_limit", "check_envelope", "check_ply",
             "drst_before_check", "two_capi_check", "count_nops", "ir_calculate_time", "check_wait_time"]


def test_namespace_exports_and_imports():
    assert _checkers.__all__ == ALL
    for name in _ir.__all__:
        assert getattr(_checkers, name) is getattr(_ir, name)
    for name in ("TimingError", "PlayError", "CaptureError"):
        assert getattr(_checkers, name) is getattr(_errors, name)
    assert _checkers.copy is copy.copy
    for name in FUNCTIONS:
        assert callable(getattr(_checkers, name)) and name not in _checkers.__all__


def test_classes_are_plain_python_classes():
    for name in ALL:
        cls = getattr(_checkers, name)
        assert cls.__module__ == "velmora.orvix._checkers" and cls.__qualname__ == name
        assert cls.__doc__ and "\n" not in cls.__doc__.strip()
        assert issubclass(cls, BaseChecker)
        assert cls.check_ir.__doc__
    assert str(inspect.signature(OverlapChecker().check_ir)) == "(ir_list)"
    assert str(inspect.signature(BaseChecker().check_ir)) == "(IR_list)"
    assert str(inspect.signature(EmptyWtgChecker)) == "()"
    assert str(inspect.signature(_checkers.append_error)) == \
        "(index, ir_list, error, msg, error_type, error_code='0x1000')"
    assert BaseChecker.warnings_instruction == [] and BaseChecker.error_instruction == [] \
        and BaseChecker.IR_list == []
    assert len({id(BaseChecker.warnings_instruction), id(BaseChecker.error_instruction), id(BaseChecker.IR_list)}) == 3
    assert IRNumberChecker.max_ir_number == 20480
    assert EmptyWtgChecker().enable is False
    assert vars(OverlapChecker()) == {}


@pytest.mark.parametrize("cls", [BaseChecker] + PIPELINE + [SequenceChecker])
def test_constructor_takes_no_arguments(cls):
    with pytest.raises(TypeError):
        cls(1)
    with pytest.raises(TypeError):
        cls(x=1)


def test_checkers_copy_pickle_and_combine():
    c = EmptyWtgChecker()
    c.enable = True
    for twin in (copy.copy(c), copy.deepcopy(c), pickle.loads(pickle.dumps(c))):
        assert type(twin) is EmptyWtgChecker and twin.enable is True

    class Mixin:
        def __init__(self):
            self.mixed = True
            super().__init__()

    class Combined(Mixin, EmptyWtgChecker):
        pass

    made = Combined()
    assert made.enable is False and made.mixed is True


@pytest.mark.parametrize("cls", [BaseChecker, SequenceChecker])
def test_base_and_sequence_return_a_copy_not_a_pair(ir, cls):
    items = [ir.nop(), ir.stop()]
    out = cls().check_ir(items)
    assert type(out) is list and out is not items and out == items


def test_every_pipeline_checker_returns_a_pair_on_an_empty_list():
    for cls in PIPELINE:
        items = []
        out, entries = cls().check_ir(items)
        assert out == [] and entries == []
        assert (out is items) == (cls not in (OverlapChecker, EnvelopeChecker))


def test_check_ir_called_by_keyword_and_through_a_subclass(ir):
    class Mine(PlyChecker):
        def check_ir(self, ir_list):
            out, entries = super().check_ir(ir_list=ir_list)
            return out, entries + [["extra"]]

    items = [ir.play(amp=2.0)]
    out, entries = Mine().check_ir(items)
    assert out is items and [e[0] for e in entries] == ["Play-Wave has a playback amplitude of more than 1", "extra"]


# ---- append_error ----

A, B, C = object(), object(), object()


@pytest.mark.parametrize("index, items, expected", [
    (0, [A, B, C], (None, A, B)),
    (2, [A, B, C], (B, C, None)),
    (1, [A, B, C], (A, B, C)),
    (0, [A], (None, A, None)),
    (3, [A, B, C], None),
    (10 ** 30, [A, B, C], None),
])
def test_append_error_neighbours(index, items, expected):
    error = []
    out = _checkers.append_error(index, items, error, "m", _errors.TimingError)
    assert out is error
    if expected is None:
        assert error == []
    else:
        assert error == [["m", *expected, _errors.TimingError, "0x1000"]]


def test_append_error_keeps_a_given_code_and_refuses_a_non_list():
    error = _checkers.append_error(0, [A], [], "m", _errors.PlayError, error_code="0x2000")
    assert error[0][4:] == [_errors.PlayError, "0x2000"]
    with pytest.raises(TypeError):
        _checkers.append_error(0, [A], (), "m", _errors.PlayError)
    with pytest.raises(TypeError):
        _checkers.append_error(0, [A], [], "m")
