"""help() and inspect on a registry entry describe its function, as on a wrapper made by functools.wraps:
its own description (with units), signature, name, qualified name and module, never the registry class."""
import inspect
import pydoc

import pytest

from velmora.orvix import _functions as ov
from velmora.orvix._functions import KernelFunction

NAMES = list(KernelFunction.all_func)

# What a user reads in each function's description: the units and limits of its parameters.
UNITS = [
    ("wait", ["seconds", "4 ns"]),
    ("capture", ["seconds", "16 ns", "4.096e-6", "0 to 7"]),
    ("init_frame", ["(Hz)", "(rad)", "frame number 16 (17 frames)"]),
    ("inc_phase", ["radians"]),
    ("inc_frequency", ["hertz"]),
    ("play_wave", ["amp: 0 to 1", "full scale", "32767", "hertz, 0 or more", "radians"]),
    ("evlp_gaussian", ["seconds", "samples per second"]),
    ("evlp_square", ["waveforms package"]),
    ("evlp_cospulse", ["waveforms package"]),
    ("ins_envelope", ["8e9 samples per second"]),
    ("play_arb", ["256 samples"]),
    ("init_arbwave", ["65536 zeros", "not range-checked"]),
    ("loop", ["from 0", "declared register"]),
    ("init_trigger_conf", ["seconds", "\"CH1\" to \"CH8\""]),
    ("trigger", ["\"CH1\" to \"CH8\""]),
    ("set_judge", ["complex", "integer", "-2147483648", "999999999999999999", "No scale"]),
]


@pytest.mark.parametrize("name", NAMES)
def test_entry_carries_its_functions_identity(name):
    entry = getattr(ov, name)
    func = entry._func
    assert entry.__wrapped__ is func
    assert (entry.__name__, entry.__qualname__, entry.__module__) == (name, name, "velmora.orvix._functions")
    assert entry.__doc__ == func.__doc__ and inspect.getdoc(entry) == inspect.getdoc(func)
    assert inspect.signature(entry) == inspect.signature(func)
    assert inspect.isroutine(entry)


@pytest.mark.parametrize("name", NAMES)
def test_help_shows_the_functions_own_description_and_signature(name):
    entry = getattr(ov, name)
    # The title line names the object's type (pydoc's describe()); what follows is the function's own.
    text = pydoc.render_doc(entry, renderer=pydoc.plaintext).split("\n", 1)[1]
    summary = entry.__doc__.splitlines()[0]
    assert summary and summary in text
    assert f"{name}{inspect.signature(entry)}".replace(" ", "") in text.replace(" ", "").replace("\n", "")
    assert "KernelFunction" not in text and "all_func" not in text and "proxy_pre" not in text


@pytest.mark.parametrize("name, words", UNITS)
def test_descriptions_state_units_and_limits(name, words):
    doc = getattr(ov, name).__doc__
    assert len(doc.splitlines()) > 2  # a summary line, a blank line, the details
    assert max(len(line) for line in doc.splitlines()) <= 100
    for word in words:
        assert word in " ".join(doc.split())


def user_function(width: float, count: int = 2) -> str:
    """A user's kernel function.

    width: seconds.
    """
    return f"{width} {count}"


@pytest.fixture(params=["exact", "subclass"])
def registry(request):
    """The package's class (what a test registers there is taken out again by the shared fixture) and a
    user's subclass of it: entries of both describe their function alike."""
    if request.param == "exact":
        return KernelFunction

    class Registry(KernelFunction):
        all_func = {}
    return Registry


def test_a_users_registered_function_shows_its_own_description(registry):
    entry = registry.wrap()(user_function)
    assert entry.__doc__ == user_function.__doc__ and entry.__wrapped__ is user_function
    assert (entry.__qualname__, entry.__module__) == ("user_function", __name__)
    assert str(inspect.signature(entry)) == "(width: float, count: int = 2) -> str"
    text = pydoc.render_doc(entry, renderer=pydoc.plaintext)
    assert "user_function(width: float, count: int = 2) -> str" in text and "width: seconds." in text
    assert entry(1.5) == "1.5 2"


def test_the_class_keeps_its_own_description_and_name():
    assert KernelFunction.__doc__.startswith("Registry entry of one kernel function")
    assert KernelFunction.__name__ == "KernelFunction" and KernelFunction.__module__ == "velmora.orvix._functions"
    assert KernelFunction.__qualname__ == "KernelFunction"
    assert str(inspect.signature(KernelFunction)) == "(func)"


def test_an_entry_read_through_a_class_or_an_instance_is_the_entry():
    class Holder:
        wait = ov.wait

    assert Holder.wait is ov.wait and Holder().wait is ov.wait
    assert Holder().wait(8e-9).width == 8e-9
    assert ov.wait.__get__(None, Holder) is ov.wait and ov.wait.__get__(Holder()) is ov.wait
    with pytest.raises(TypeError):
        ov.wait.__get__()


@pytest.mark.parametrize("func, expected", [
    (len, {"__qualname__": "len", "__module__": "builtins"}),
    (type("Callable", (), {"__call__": lambda self: 1})(), {"__module__": __name__}),
])
def test_functions_without_some_attributes(func, expected):
    """What the function lacks (a callable object has no __qualname__ of its own) is left out, as
    functools.wraps leaves it out."""
    entry = KernelFunction(func)
    assert entry.__wrapped__ is func
    for attr, value in expected.items():
        assert getattr(entry, attr) == value
