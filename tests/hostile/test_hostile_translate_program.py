"""Hostile input for the translator over a pass run's program (_translate_program): wrong arguments, keyword sets
the translator cannot take, a carrier already handed on (or handed on by user code while the translator runs),
user code that raises or writes texts that are not UTF-8. Each case gives what translate_ir gives on the list of
objects, or None with nothing done, never a crash."""
import numpy as np
import pytest

from doubles import KernelDouble
from velmora import _testhooks
from velmora.orvix import _ir
from velmora.orvix._translate import NormalTranslator, PlayDDRTranslator, _translate_program


class Boom(Exception):
    pass


def items():
    """A play, filler records (a delay, no-operations, a jump back to the play), a stop."""
    env = _ir.IREnvelope(np.linspace(0.0, 0.5, 16))
    play = _ir.IRPlayImm(0, env, 0.5, 0.0, 1e8, 0.0)
    play.line = 3
    return [env, play, ("delay", 1, 40, None), ("nop", 1, 0, None), ("nop", None, 0, None),
            ("jump", 1, 0, 1), _ir.IRStop()]


def kernel():
    return KernelDouble()


def keywords(k):
    return dict(k.compile_params, kernel=k)


def outcome(call):
    try:
        return ("result", call())
    except Exception as error:  # noqa: BLE001 - the error is what is compared
        return ("error", type(error), str(error))


def by_list(description, k, cls=NormalTranslator):
    objects = _testhooks.program_objects(_testhooks.make_program(description))
    return outcome(lambda: cls().translate_ir(objects, **keywords(k)))


# ------------------------------------------------------------------------------------ arguments --
@pytest.mark.parametrize("args", [(), (NormalTranslator(),), (NormalTranslator(), None), (1, 2, 3, 4)])
def test_a_call_of_the_wrong_shape_is_refused(args):
    with pytest.raises(TypeError, match="takes exactly 3 arguments"):
        _translate_program(*args)


@pytest.mark.parametrize("program", [None, [], 5, "program", object()],
                         ids=["None", "[]", "5", "'program'", "object()"])
def test_what_is_no_carrier_gets_none(program):
    k = kernel()
    assert _translate_program(NormalTranslator(), program, keywords(k)) is None
    assert k.instr_target_map == {}


class MappingOfKeywords(dict):
    pass


@pytest.mark.parametrize("make", [lambda k: None, lambda k: list(keywords(k).items()),
                                  lambda k: MappingOfKeywords(keywords(k)), lambda k: {**keywords(k), 1: 2}],
                         ids=["None", "pairs", "dict subclass", "a key no str"])
def test_a_keyword_set_that_is_no_plain_dict_of_names_gets_none_and_nothing_is_done(make):
    k = kernel()
    program = _testhooks.make_program(items())
    assert _translate_program(NormalTranslator(), program, make(k)) is None
    assert not any(_testhooks.program_made(program)) and k.instr_target_map == {}


def test_a_keyword_set_naming_the_list_is_refused_as_translate_ir_refuses_it():
    k = kernel()
    program = _testhooks.make_program(items())
    expected = outcome(lambda: NormalTranslator().translate_ir([], **keywords(k), ir_list=[]))
    assert outcome(lambda: _translate_program(NormalTranslator(), program, {**keywords(k), "ir_list": []})) == expected
    assert expected[0] == "error"


@pytest.mark.parametrize("cls", [NormalTranslator, PlayDDRTranslator])
@pytest.mark.parametrize("kernel_value", ["missing", None])
def test_keywords_without_a_kernel_fail_as_translate_ir_fails(cls, kernel_value):
    k = kernel()
    kw = dict(k.compile_params)
    if kernel_value is None:
        kw["kernel"] = None
    program = _testhooks.make_program(items())
    got = outcome(lambda: _translate_program(cls(), program, kw))
    assert got == outcome(lambda: cls().translate_ir([], **kw)) == ("error", RuntimeError, "kernel is None")
    assert not any(_testhooks.program_made(program))


# ---------------------------------------------------------------------------------- handed on --
@pytest.mark.parametrize("cls", [NormalTranslator, PlayDDRTranslator])
def test_a_carrier_already_handed_on_translates_its_objects(cls):
    description = items()
    program = _testhooks.make_program(description)
    objects = _testhooks.program_objects(program)
    k1, k2 = kernel(), kernel()
    got = outcome(lambda: _translate_program(cls(), program, keywords(k1)))
    expected = outcome(lambda: cls().translate_ir(objects, **keywords(k2)))
    assert got[0] == "result" and got[1][1] == expected[1][1]
    # the same objects on both calls: the second run's tags are the first run's
    assert k1.instr_target_map == k2.instr_target_map


class HandingOn:
    """An operand whose str() hands the carrier on (its objects made), as user code given the carrier might."""

    def __init__(self, box):
        self.box = box

    def __index__(self):
        return 2

    def __str__(self):
        if self.box:
            _testhooks.program_objects(self.box.pop())
        return "2"


def test_a_carrier_handed_on_while_the_translator_runs_gives_the_same_program():
    box = []
    description = items()
    description.insert(2, _ir.IRMov(0, HandingOn(box)))
    k = kernel()
    expected = by_list(description, k)
    program = _testhooks.make_program(description)
    box.append(program)
    got = outcome(lambda: _translate_program(NormalTranslator(), program, keywords(kernel())))
    assert got[0] == "result" and got[1][1] == expected[1][1]
    assert box == []


# ------------------------------------------------------------------------------------ user code --
class Raising:
    def __index__(self):
        return 1

    def __str__(self):
        raise Boom("no text")


class Surrogate:
    def __index__(self):
        return 1

    def __str__(self):
        return "\udcff"


@pytest.mark.parametrize("value", [Raising(), Surrogate()], ids=["raising str", "text no UTF-8"])
def test_user_code_in_a_text_acts_as_on_the_list(value):
    description = items()
    description.insert(2, _ir.IRMov(0, value))
    expected = by_list(description, kernel())
    got = outcome(lambda: _translate_program(NormalTranslator(), _testhooks.make_program(description),
                                             keywords(kernel())))
    assert (got[0], got[1:] if got[0] == "error" else got[1][1]) == \
        (expected[0], expected[1:] if expected[0] == "error" else expected[1][1])


def test_a_label_whose_tag_is_no_str_hands_it_to_a_filler_record():
    label = _ir.IRTimingPlaceholder()
    label.tag = 12345

    def description():
        return [label, ("nop", None, 0, None), ("nop", None, 0, None), _ir.IRStop()]
    k1, k2 = kernel(), kernel()
    expected = outcome(lambda: NormalTranslator().translate_ir(
        _testhooks.program_objects(_testhooks.make_program(description())), **keywords(k1)))
    program = _testhooks.make_program(description())
    got = outcome(lambda: _translate_program(NormalTranslator(), program, keywords(k2)))
    assert got[0] == expected[0] == "result" and got[1][1] == expected[1][1]
    assert 12345 in k2.instr_target_map and list(k1.instr_target_map.values()) == list(k2.instr_target_map.values())
    assert not any(_testhooks.program_made(program))


class Impostor:
    """No IR object, yet it has a tag and a line."""

    def __init__(self):
        self.tag, self.line = "impostor", 4

    def __str__(self):
        return "nop"

    def __len__(self):
        return 3


@pytest.mark.parametrize("stranger", [None, 5, "nop", Impostor()], ids=["None", "int", "str", "impostor"])
@pytest.mark.parametrize("cls", [NormalTranslator, PlayDDRTranslator])
def test_an_item_that_is_no_instruction_acts_as_on_the_list(stranger, cls):
    description = items()
    description.insert(3, stranger)
    expected = by_list(description, kernel(), cls)
    got = outcome(lambda: _translate_program(cls(), _testhooks.make_program(description), keywords(kernel())))
    assert got[0] == expected[0]
    if got[0] == "error":
        assert got[1:] == expected[1:]
    else:
        assert got[1][1] == expected[1][1]
