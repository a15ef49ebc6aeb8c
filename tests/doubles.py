"""Test doubles shared by every module's tests: the kernel object the IR and the passes read, and the stand-in
of the optional waveform package."""
import contextlib
import importlib.util
import pathlib
import sys

WAVEFORMS_STANDIN = pathlib.Path(__file__).parent / "waveforms_standin" / "__init__.py"

DEFAULT_COMPILE_PARAMS = {"trig_align_time": 11, "ddr_play_bwidth": 2, "da_srate": 8e9, "ad_srate": 8e9,
                          "base_clock": 3.2e-8, "target_chnl_type": "da"}


class KernelDouble:
    """The members of a kernel that the IR, the rules and the pass runner read, with a new kernel's settings.

    `with_error` records every call and raises nothing; `errors` holds what it was given.
    """

    def __init__(self, instruction_list=(), drop=(), pass_params=None, **params):
        self.instruction_list = list(instruction_list)
        self.compile_params = dict(DEFAULT_COMPILE_PARAMS)
        self.compile_params.update(params)
        for key in drop:
            del self.compile_params[key]
        self.pass_params = {} if pass_params is None else pass_params
        self.instr_target_map = {}
        self.errors = []

    def with_error(self, entries):
        self.errors.append(entries)


class CheckingKernelDouble(KernelDouble):
    """A kernel double whose `with_error` does what the kernel does with the checkers' entries.

    It takes a plain list only; an empty list returns None; otherwise it raises the first entry's error class with
    "[error <code>]-<class name> <message>" behind the location prefix of the offending instruction's line
    (`statements` maps a line to its source text; the kernel function's own line and text stand in otherwise).
    """

    def __init__(self, *args, name="kernel_double", def_line=1, def_text="def kernel_double():",
                 statements=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.name = name
        self.def_line = def_line
        self.def_text = def_text
        self.statements = dict(statements or {})

    def with_error(self, error):
        if type(error) is not list:
            raise TypeError("with_error takes a list of error entries")
        self.errors.append(error)
        if not error:
            return None
        msg, _prev, offending, _next, error_class, code = error[0]
        line = offending.line
        if line in self.statements:
            text = self.statements[line]
        else:
            line, text = self.def_line, self.def_text
        prefix = f'in kernel {self.name}, line {line}, "{text}":\n'
        raise error_class(prefix + "[error " + code + "]-" + error_class.__name__ + " " + msg)


def install_waveforms_standin(monkeypatch, *modules):
    """The waveform package present: a fresh stand-in module in `sys.modules` and, in each module given, as `wf`
    with `HAS_WAVEFORM` true (all undone by `monkeypatch`). Returns the stand-in."""
    spec = importlib.util.spec_from_file_location("waveforms", WAVEFORMS_STANDIN)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    monkeypatch.setitem(sys.modules, "waveforms", mod)
    for module in modules:
        monkeypatch.setattr(module, "HAS_WAVEFORM", True)
        monkeypatch.setattr(module, "wf", mod, raising=False)
    return mod


class TruthError(Exception):
    """What `RaisingTruth`'s truth test raises."""


class RaisingTruth:
    """An object whose truth test raises `TruthError`."""

    def __bool__(self):
        raise TruthError("no truth")


@contextlib.contextmanager
def restored(mapping):
    """The mapping itself, put back as it was when the block ends."""
    saved = dict(mapping)
    try:
        yield mapping
    finally:
        mapping.clear()
        mapping.update(saved)


def raising_property(base, attr, error, message):
    """A subclass of `base` whose attribute `attr` raises error(message) when read; writes are ignored."""
    def read(self):
        raise error(message)
    return type(f"Raising{attr.title().replace('_', '')}", (base,), {attr: property(read, lambda self, value: None)})


def clearing_wait(base, wait):
    """A subclass of `base` whose `wait_time`, when read, empties every list in the class's
    `targets` (set by the test) and then gives `wait`."""
    def wait_time(self):
        for target in type(self).targets:
            target.clear()
        return wait
    return type(f"Clearing{base.__name__}", (base,), {"targets": [], "wait_time": property(wait_time)})
