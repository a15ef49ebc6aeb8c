"""Every program the tests compile from a kernel is assembled to words: the pass runner is wrapped while the
tests run, each program text it returns through the package's own translators is handed to the assembler, and
a text the assembler refuses is kept against the test that made it (the root conftest fails that test).

A kernel's values out of range must be refused at its line before assembly; this is the net that finds any
that still reach the assembler."""
import functools

from velmora.compiler.assembler import Abi
from velmora.orvix import _stagerun, _translate
from velmora.orvix.kernel import Kernel

#: programs assembled so far in this run, and the refusals not yet claimed by a test
assembled = [0]
refused = []


def _own_translator(kernel):
    if not isinstance(kernel, Kernel):  # instruction lists of doubles are made by hand, not from kernel source
        return False
    try:
        return kernel.pass_params["translate"] is _translate.NormalTranslator
    except Exception:  # a double without pass settings: its translator is not ours
        return False


def _assemble(kernel, result):
    if type(result) is not tuple or len(result) != 2 or type(result[1]) is not str or not _own_translator(kernel):
        return
    assembled[0] += 1
    try:
        Abi.compile(result[1])
    except Exception as error:  # noqa: BLE001 - every refusal is a finding
        refused.append("kernel %r: %s: %s" % (getattr(kernel, "name", kernel), type(error).__name__, error))


def install():
    """Wraps the pass runner once, before any test module imports it."""
    run = _stagerun.stagerun
    if getattr(run, "__wrapped__", None) is not None:
        return

    @functools.wraps(run)
    def stagerun(kernel):
        result = run(kernel)
        _assemble(kernel, result)
        return result

    _stagerun.stagerun = stagerun


def take_refusals():
    """The refusals recorded since the last call."""
    out = refused[:]
    del refused[:]
    return out
