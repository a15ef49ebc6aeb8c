"""Pass doubles of the pass-runner tests: each records what the runner gave it in a shared log."""
import pytest

from doubles import KernelDouble


class Log(list):
    """Events in the order they happened."""


@pytest.fixture
def log():
    return Log()


@pytest.fixture
def passes(log):
    """Factories of pass classes that append (event, name, details) to the log."""

    def rule(name, enable=None, add=None):
        class Rule:
            def __init__(self):
                log.append(("new", name))
                if enable is not None:
                    self.enable = False

            def order_ins(self, ir_list, **kwargs):
                log.append(("rule", name, dict(kwargs)))
                kwargs["kernel"] = None  # a rule may change the mapping it was given
                if enable is not None:
                    self.enable = enable
                return list(ir_list) + ([add] if add is not None else [])
        Rule.__name__ = Rule.__qualname__ = name
        return Rule

    def checker(name, errors=(), result=None):
        class Checker:
            def __init__(self):
                log.append(("new", name))

            def check_ir(self, ir_list, *args, **kwargs):
                log.append(("check", name, args, kwargs))
                return (ir_list, list(errors)) if result is None else result
        Checker.__name__ = Checker.__qualname__ = name
        return Checker

    def optimizer(name):
        class Optimizer:
            def __init__(self):
                log.append(("new", name))

            def optimize_ir(self, ir_list, *args, **kwargs):
                log.append(("optimize", name, args, kwargs))
                return list(ir_list) + [name]
        return Optimizer

    def translator(name="translate"):
        class Translator:
            def __init__(self):
                log.append(("new", name))

            def translate_ir(self, ir_list, **kwargs):
                log.append(("translate", name, dict(kwargs)))
                return "data", ir_list
        return Translator

    return type("Passes", (), {"rule": staticmethod(rule), "checker": staticmethod(checker),
                               "optimizer": staticmethod(optimizer), "translator": staticmethod(translator)})


class LoggingKernel(KernelDouble):
    """The kernel double whose with_error also writes to the log and raises for a non-empty list."""

    def __init__(self, log, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.log = log

    def with_error(self, entries):
        super().with_error(entries)
        self.log.append(("with_error", list(entries)))
        if entries:
            raise RuntimeError(entries[0])


@pytest.fixture
def make_kernel(log):
    def make(items=(), **pass_params):
        return LoggingKernel(log, items, pass_params=pass_params)
    return make
