"""The translators' methods and the module functions bind a call as a `def`
with their shown parameter list does (same TypeError, same message), a user
subclass's inherited methods too; translate_ir collects unknown keywords, a
keyword name of a str subclass binds by its text."""
import pytest

from signature_binding import WRONG_CALLS, LoudName, assert_refuses_as_shown
from velmora.orvix import _ir, _translate
from velmora.orvix._translate import NormalTranslator, PlayDDRTranslator

METHODS = [
    (NormalTranslator, "get_longest_len"), (NormalTranslator, "gen_program"), (NormalTranslator, "get_envelope"),
    (NormalTranslator, "get_waveform"), (NormalTranslator, "get_freqlist"), (NormalTranslator, "get_demodulation"),
    (NormalTranslator, "translate_ir"), (PlayDDRTranslator, "get_arb"), (PlayDDRTranslator, "translate_ir"),
]
FUNCTIONS = ["count_nops", "ir_calculate_time", "unfold_ir"]


@pytest.mark.parametrize("cls, name", METHODS, ids=[f"{c.__name__}.{n}" for c, n in METHODS])
@pytest.mark.parametrize("args, kwargs", WRONG_CALLS)
def test_a_method_refuses_a_call_as_its_signature_does(cls, name, args, kwargs):
    for owner in (cls, type("UserTranslator", (cls,), {})):
        assert_refuses_as_shown(getattr(owner(), name), args, kwargs)


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("args, kwargs", WRONG_CALLS)
def test_a_module_function_refuses_a_call_as_its_signature_does(name, args, kwargs):
    assert_refuses_as_shown(getattr(_translate, name), args, kwargs)


@pytest.mark.parametrize("call, expected", [
    (lambda: NormalTranslator.get_longest_len(**{LoudName("ir_list"): ["ab", "c"]}), 2),
    (lambda: NormalTranslator().get_waveform(**{LoudName("ir_list"): []}), ([], [])),
    (lambda: _translate.count_nops(**{LoudName("start_index"): 0, LoudName("ir_list"): [_ir.IRStop()]}), 1),
])
def test_a_keyword_name_of_a_str_subclass_binds_by_its_text(call, expected):
    assert call() == expected


class Name(str):
    """A keyword name of a str subclass."""


@pytest.mark.parametrize("cls", [NormalTranslator, PlayDDRTranslator])
def test_translate_ir_finds_the_kernel_under_a_keyword_name_of_a_str_subclass(cls, kernel):
    _, text = cls().translate_ir([_ir.IRStop()], **{Name("kernel"): kernel})
    assert "stop" in text


@pytest.mark.parametrize("cls", [NormalTranslator, PlayDDRTranslator])
def test_a_keyword_name_whose_comparison_raises_passes_its_error(cls, kernel):
    with pytest.raises(AssertionError, match="keyword name's __eq__ ran"):
        cls().translate_ir([_ir.IRStop()], **{LoudName("kernel"): kernel})
