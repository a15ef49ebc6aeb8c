"""The registry class, the module's namespace and its registration order."""
import copy
import inspect
import pickle
import typing

import pytest

from velmora.orvix import _functions, _ir
from velmora.orvix._functions import KernelFunction

REGISTRATION_ORDER = [
    "init_frame", "ins_envelope", "init_arbwave", "evlp_gaussian", "evlp_cospulse", "evlp_square", "reset_frame",
    "wait_for_trigger", "wait_for_trigger_with_source", "inc_phase", "inc_frequency", "play_wave", "play_arb", "wait",
    "capture", "set_judge", "send", "receive", "ever_triggered", "loop", "init_trigger_conf", "trigger",
    "capture_count", "storage_0", "count_start", "count_stop", "load", "load_protocol", "load_crcheck", "load_8ch"]

HOOKS = {"init_frame": ("on_pre", "pre_init_frame"), "capture": ("on_assign", "assign_capture"),
         "ever_triggered": ("on_if", "with_if_ever_triggered"), "loop": ("on_for", "with_for_loop")}


@pytest.fixture
def registry():
    """A subclass with a table of its own, so registrations made by a test stay out of the module's table."""
    class Registry(KernelFunction):
        all_func = {}
    return Registry


def test_the_thirty_functions_are_registered_in_load_order_and_bound_as_their_entries():
    assert list(KernelFunction.all_func) == REGISTRATION_ORDER
    for name in REGISTRATION_ORDER:
        entry = getattr(_functions, name)
        assert KernelFunction.all_func[name] is entry
        assert type(entry) is KernelFunction and entry.__name__ == name
        assert (entry.is_runtime, entry.is_symbol) == (False, False)
        hook_field, hook_name = HOOKS.get(name, (None, None))
        for field in ("on_pre", "on_if", "on_for", "on_assign"):
            expected = getattr(_functions, hook_name) if field == hook_field else None
            assert getattr(entry, field) is expected
    for _field, hook_name in HOOKS.values():
        wrapper = getattr(_functions, hook_name)
        assert wrapper.__name__ == hook_name and wrapper.__wrapped__.__name__ == hook_name
        assert hook_name not in KernelFunction.all_func


def test_export_list_type_names_and_flags():
    assert _functions.__all__ == [
        "KernelFunction", "Frame", "Envelope", "Int", "Var", "set_judge", "Reg", "ArbWave", "receive", "send",
        "init_arbwave", "play_arb", "wait_for_trigger", "wait_for_trigger_with_source", "ins_envelope", "init_frame",
        "evlp_gaussian", "evlp_square", "evlp_cospulse", "inc_phase", "inc_frequency", "loop", "reset_frame",
        "play_wave", "wait", "capture", "ever_triggered", "init_trigger_conf", "trigger", "TrgConf", "count_start",
        "count_stop", "load", "load_protocol", "load_crcheck", "load_8ch", "capture_count", "storage_0"]
    bounds = {"Frame": _ir.IRFrame, "Reg": None, "Envelope": _ir.IREnvelope, "ArbWave": _ir.IRArbWaveform,
              "Placeholder": _ir.IRBase, "TrgConf": _ir.IRTriggerConfigure, "Var": None, "Int": None, "Uint": None,
              "Float": None, "T": None}
    for name, bound in bounds.items():
        tv = getattr(_functions, name)
        assert isinstance(tv, typing.TypeVar) and tv.__name__ == name and tv.__bound__ is bound
    assert issubclass(_functions.FunctionParseError, Exception)
    assert _functions.HAS_WAVEFORM is False and not hasattr(_functions, "wf")
    namespace = {}
    exec("from velmora.orvix._functions import *", namespace)
    assert sorted(k for k in namespace if k != "__builtins__") == sorted(_functions.__all__)


@pytest.mark.parametrize("name, found", [
    ("wait", True), ("ov.wait", True), ("orvix.wait", True), ("ov.wait(1e-6)", True), ("ov.wait(x)", True),
    ("ovwait", False), ("ov", False), ("ov.nothing", False), ("np.wait", False), ("wait(x)", False), ("", False),
    ("ov.wait(1.5)", False), ("orvix.a.b.loop(n, m)", True),
])
def test_has_func_cuts_prefixed_names(name, found):
    assert KernelFunction.has_func(name) is found


@pytest.mark.parametrize("name", ["wait", "ov.wait", "orvix.wait", "np.wait", "a.b.wait"])
def test_get_func_takes_the_text_after_the_last_dot(name):
    assert KernelFunction.get_func(name) is _functions.wait


@pytest.mark.parametrize("name", ["ov.wait(x)", "nothing", "ov.wait(1e-6)"])
def test_get_func_of_an_unregistered_name_names_it_unchanged(name):
    with pytest.raises(KeyError) as info:
        KernelFunction.get_func(name)
    assert info.value.args == (f'"{name}" is not registered in KernelFunction',)


@pytest.mark.parametrize("method", ["has_func", "get_func"])
@pytest.mark.parametrize("value", [None, 3, b"wait", type("S", (str,), {})("wait")])
def test_look_up_takes_exactly_a_str(method, value):
    with pytest.raises(TypeError) as info:
        getattr(KernelFunction, method)(value)
    assert str(info.value) == (f"Argument 'func_name' has incorrect type (expected str, got "
                               f"{type(value).__name__})")


def test_wrap_registers_under_the_name_and_refuses_a_second_registration(registry):
    def f(a, b=2):
        return ("f", a, b)

    decorator = registry.wrap(is_runtime=True)
    assert decorator.__name__ == "decorator" and decorator.__qualname__ == "KernelFunction.wrap.<locals>.decorator"
    entry = decorator(f)
    assert type(entry) is registry and registry.all_func == {"f": entry} and "f" not in KernelFunction.all_func
    assert (entry.is_runtime, entry.is_symbol) == (True, False)
    assert entry(1, b=3) == ("f", 1, 3)
    assert repr(entry) == repr(f) and entry.__name__ == "f" and KernelFunction.__name__ == "KernelFunction"
    assert entry.__code__ is f.__code__

    def g():
        pass
    g.__name__ = "f"
    with pytest.raises(KeyError) as info:
        registry.wrap()(g)
    assert info.value.args == ('"f" is already registered in Registry',)
    assert registry.get_func("f") is entry and registry.has_func("ov.f")


def test_a_positional_flag_given_to_wrap_is_refused_in_the_interpreters_words(registry):
    with pytest.raises(TypeError) as info:
        registry.wrap(True)
    assert str(info.value) == "KernelFunction.wrap() takes 1 positional argument but 2 were given"


@pytest.mark.parametrize("call", [
    lambda: KernelFunction.wrap(True),
    lambda: KernelFunction.wrap(flag=True),
    lambda: KernelFunction.wrap()(),
    lambda: KernelFunction.wrap()(len, len),
    lambda: _functions.wait.pre_call(1, node=2),
    lambda: _functions.loop.for_call(kernel=1),
])
def test_wrong_calls_of_the_registry_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_hooks_are_installed_as_pass_through_wrappers_and_dispatched(registry):
    calls = []
    entry = registry.wrap()(lambda *a: None)
    for kind in ("pre", "if", "for", "assign"):
        assert getattr(entry, f"{kind}_call")(1, 2) is None  # no hook: nothing happens

        def hook(*args, kind=kind):
            """The hook's text."""
            calls.append((kind, args))
            return "dropped"
        wrapper = getattr(entry, f"proxy_{kind}")(hook)
        assert getattr(entry, "on_" + kind) is wrapper and wrapper.__wrapped__ is hook
        assert (wrapper.__name__, wrapper.__doc__, wrapper.__qualname__) == ("hook", "The hook's text.",
                                                                            hook.__qualname__)
        assert wrapper(7, kind=kind) == "dropped"
        assert getattr(entry, f"{kind}_call")(1, 2, 3) is None
    assert calls == [(k, a) for kind in ("pre", "if", "for", "assign") for k, a in
                     ((kind, (7,)), (kind, (1, 2, 3)))]
    second = entry.proxy_pre(lambda *a: calls.append("second"))
    entry.pre_call(0)
    assert entry.on_pre is second and calls[-1] == "second"


# Each hook installer takes its parameter by position or by its name, as the operation table names it.
@pytest.mark.parametrize("kind", ["pre", "if", "for", "assign"])
def test_hook_installers_take_func_by_keyword(kind, registry):
    entry = registry.wrap()(lambda *a: None)
    calls = []
    install = getattr(entry, f"proxy_{kind}")
    wrapper = install(func=lambda *args: calls.append(args))
    assert getattr(entry, "on_" + kind) is wrapper
    getattr(entry, f"{kind}_call")(1, 2)
    assert calls == [(1, 2)]
    assert str(inspect.signature(install)) == "(func)"
    for wrong in (lambda: install(), lambda: install(len, func=len), lambda: install(fn=len)):
        with pytest.raises(TypeError):
            wrong()


def test_a_hook_error_passes_unchanged(registry):
    entry = registry.wrap()(lambda: None)

    def hook(kernel, node):
        raise LookupError("from the hook")
    entry.proxy_for(hook)
    with pytest.raises(LookupError, match="from the hook"):
        entry.for_call(1, 2)


def test_entries_copy_and_pickle_as_the_registered_entry():
    for entry in (_functions.wait, _functions.init_frame):
        assert copy.copy(entry) is entry and copy.deepcopy(entry) is entry
        assert pickle.loads(pickle.dumps(entry)) is entry


def test_an_unregistered_entry_copies_like_a_plain_object():
    entry = KernelFunction(len)
    twin = copy.copy(entry)
    assert twin is not entry and twin._func is len and twin.on_pre is None


def test_signatures_and_docstrings():
    assert str(inspect.signature(_functions.init_frame._func)) == (
        "(freq: float, phase: float, *, idx: int = None) -> 'IRFrame'")
    code = _functions.init_frame.__code__
    assert (code.co_argcount, code.co_kwonlyargcount) == (2, 1)
    assert str(inspect.signature(KernelFunction.has_func)) == "(func_name)"
    assert str(inspect.signature(KernelFunction.wrap)) == "(*, is_runtime=False, is_symbol=False)"
    assert str(inspect.signature(KernelFunction)) == "(func)"
    assert inspect.signature(_functions.init_frame) == inspect.signature(_functions.init_frame._func)
    assert str(inspect.signature(_functions.load)) == "(*args)"
    for name in REGISTRATION_ORDER:
        func = getattr(_functions, name)._func
        assert func.__doc__ and func.__module__ == "velmora.orvix._functions" and func.__qualname__ == name
    assert KernelFunction.__doc__ and KernelFunction.__module__ == "velmora.orvix._functions"


def test_a_subclass_call_override_takes_part_and_a_class_level_change_too(registry):
    class Tracing(registry):
        def __call__(self, *args, **kwargs):
            return ("traced", super().__call__(*args, **kwargs))
    def inc(x):
        return x + 1

    def double(x):
        return x * 2
    entry = Tracing.wrap()(inc)
    assert entry(1) == ("traced", 2)
    plain = registry.wrap()(double)
    assert plain(4) == 8
    registry.__call__ = lambda self, *a: "patched"
    try:
        assert plain(4) == "patched" and KernelFunction(len)([1]) == 1
    finally:
        del registry.__call__
    assert plain(4) == 8
