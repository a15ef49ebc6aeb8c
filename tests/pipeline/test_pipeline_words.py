"""The net under every test: each program compiled from a kernel during the run is assembled to words
(kernel_words, installed by the root conftest), and a program the assembler refuses fails the test that made it."""
import kernel_words
from velmora.orvix import _stagerun
from velmora.orvix import kernel as kmod
from velmora.orvix._stagerun import stagerun

SOURCE = "def k():\n    ov.wait_for_trigger()\n    ov.wait(1e-7)\n"


def test_the_runner_the_tests_call_assembles_what_it_returns():
    assert stagerun is _stagerun.stagerun and stagerun.__wrapped__ == _stagerun.IRPass.with_kernel
    before = kernel_words.assembled[0]
    _data, text = stagerun(kmod.form_kernel(SOURCE))
    assert kernel_words.assembled[0] == before + 1 and kernel_words.take_refusals() == []


def test_a_program_the_assembler_refuses_is_recorded_against_the_test():
    k = kmod.form_kernel(SOURCE)
    kernel_words._assemble(k, (None, "witi 99999999999"))
    refusals = kernel_words.take_refusals()
    assert len(refusals) == 1 and refusals[0].startswith("kernel 'k': AsmSyntaxError: ")
    assert "witi 99999999999" in refusals[0]


def test_programs_of_doubles_and_other_translators_are_left_alone():
    class Double:
        pass

    before = kernel_words.assembled[0]
    kernel_words._assemble(Double(), (None, "witi 99999999999"))
    k = kmod.form_kernel(SOURCE)
    k.pass_params["translate"] = type("Mine", (), {})
    kernel_words._assemble(k, (None, "witi 99999999999"))
    assert kernel_words.assembled[0] == before and kernel_words.take_refusals() == []
