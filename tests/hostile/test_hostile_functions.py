"""The function library against hostile input: conversions that run code, lists that change while they are read,
mappings and kernels that raise, syntax nodes whose bodies change while they are compiled."""
import ast
import copy
import pickle
import sys

import numpy as np
import pytest

sys.path.insert(0, __file__.rsplit("/hostile/", 1)[0] + "/functions")
from doubles import RaisingTruth, TruthError, raising_property  # noqa: E402
from kernel_walk import KernelWalkDouble, kernel_of  # noqa: E402

from velmora.orvix import _functions as ov  # noqa: E402
from velmora.orvix._functions import KernelFunction  # noqa: E402
from velmora.orvix._ir import IRFrame, IRNativeLoop, IRPlayDDRImm  # noqa: E402


class Shrinker(IRFrame):
    """A frame whose idx empties the list that holds it when read."""

    def __init__(self, target):
        super().__init__(1e6, 0, 7)
        self.target = target

    @property
    def idx(self):
        self.target.clear()
        return 7

    @idx.setter
    def idx(self, value):
        pass


def test_frame_list_that_shrinks_while_read():
    frames = []
    frames.extend([Shrinker(frames), IRFrame(1, 0, 2), 5])
    add = ov.inc_frequency(frames, 1e6)
    assert add.frames == [7, 2, 5] and frames == []


class Float:
    def __init__(self, value, effect=None):
        self.value, self.effect = value, effect

    def __float__(self):
        if self.effect:
            self.effect()
        return self.value


def test_conversions_run_user_code_and_its_errors_pass():
    seen = []
    frame = ov.init_frame(Float(2.0, lambda: seen.append("freq")), Float(0.5))
    assert (frame.freq, frame.phase, seen) == (2.0, 0.5, ["freq"])

    def fail():
        raise ArithmeticError("no float")
    with pytest.raises(ArithmeticError, match="no float"):
        ov.capture(Float(1e-6, fail), 0, 0)


class BadIndex:
    def __index__(self):
        raise OverflowError("index")

    def __int__(self):
        raise OverflowError("int")


@pytest.mark.parametrize("call", [
    lambda: ov.loop(BadIndex()), lambda: ov.set_judge(1, BadIndex()), lambda: ov.init_frame(1, 0, idx=BadIndex())])
def test_int_conversions_pass_user_errors(call):
    with pytest.raises(OverflowError):
        call()


def test_huge_and_odd_numbers():
    assert ov.loop(10 ** 30) == 10 ** 30
    assert ov.loop(np.float64(2.0)) == 2 and ov.loop(1e30) == int(1e30)
    with pytest.raises(ValueError, match="not a whole number"):
        ov.loop(np.float64(2.5))
    with pytest.raises(OverflowError):
        ov.loop(float("inf"))
    with pytest.raises(ValueError):
        ov.loop(float("nan"))
    with pytest.raises(TypeError):
        ov.loop(1j)
    with pytest.raises((OverflowError, MemoryError)):
        ov.evlp_gaussian(1.0, 1e300)


class RaisingMapping(dict):
    def items(self):
        raise LookupError("items")


def test_register_table_that_raises_refuses_the_branch_without_building():
    kernel = kernel_of("if ov.ever_triggered():\n    pass\n")
    kernel.register_symbol = RaisingMapping()
    with pytest.raises(LookupError, match="items"):
        kernel.parse()
    assert kernel.instruction_list == [] and kernel.scopes_made == 0


def test_register_table_of_odd_entries():
    kernel = kernel_of("if ov.ever_triggered():\n    pass\n")
    kernel.register_symbol.update({1: 0, "x": np.zeros(3), "feedbackchnl_x": 0, "b": False, "feedbackchnl_b": 0})
    kernel.parse()
    assert kernel.instruction_list


def test_body_that_grows_while_compiled():
    kernel = kernel_of("r: ov.Int = 1\nfor r in ov.loop(3):\n    ov.wait(1e-6)\n")
    for_node = kernel.top_node.body[0].body[1]
    make = kernel.create_scope

    def create_scope():
        scope = make()
        compile_statement = scope.visit

        def visit(node):
            for_node.body.append(copy.copy(node))  # the statement list grows under the hook
            return compile_statement(node)
        scope.visit = visit
        return scope
    kernel.create_scope = create_scope
    kernel.parse()
    assert len(for_node.body) == 3  # the one statement was compiled once per scope
    assert [type(x).__name__ for x in kernel.instruction_list] == ["IRWait", "IRPlaceholder", "IRWait",
                                                                   "IRNativeLoop"]


def test_scope_that_cannot_compile_appends_nothing():
    kernel = kernel_of("r: ov.Int = 1\nfor r in ov.loop(3):\n    ov.wait(1e-6)\n")
    kernel.create_scope = lambda: object()
    with pytest.raises(AttributeError):
        kernel.parse()
    assert kernel.instruction_list == []


def test_instruction_list_that_is_no_list_is_extended_through_its_method():
    class Recorder:
        def __init__(self):
            self.items = []

        def extend(self, items):
            self.items.extend(items)

        def append(self, item):
            self.items.append(item)
    kernel = kernel_of("r: ov.Int = 1\nfor r in ov.loop(2):\n    pass\n")
    kernel.instruction_list = Recorder()
    kernel.parse()
    assert [type(x).__name__ for x in kernel.instruction_list.items] == ["IRPlaceholder", "IRNativeLoop"]


def test_raise_error_that_returns_still_refuses():
    kernel = kernel_of("r: ov.Int = 1\nfor r in ov.loop(-1):\n    pass\n")
    kernel._raise_error = lambda error_type, node, msg: None
    with pytest.raises(kernel.DefaultError, match="less than 0"):
        kernel.parse()


RaisingWave = raising_property(IRPlayDDRImm, "wave", RuntimeError, "wave")


def test_play_whose_wave_raises_leaves_every_play_unchanged():
    kernel = kernel_of("if ov.ever_triggered():\n    RaisingWave(w)\nelse:\n    play_arb(w)\n")
    kernel.var_symbol["w"] = ov.init_arbwave({}, "w")
    made = []
    original = kernel.create_scope

    def create_scope():
        scope = original()
        scope.visit = lambda node, scope=scope: scope.instruction_list.append(
            eval(ast.unparse(node.value), {**vars(ov), "RaisingWave": RaisingWave}, kernel.var_symbol)) or made.append(
            scope.instruction_list[-1])
        return scope
    kernel.create_scope = create_scope
    with pytest.raises(RuntimeError, match="wave"):
        kernel.parse()
    else_play = next(p for p in made if type(p) is IRPlayDDRImm)
    assert else_play.pre_load is False and else_play.fifo_id == 0 and kernel.instruction_list == []


def test_registry_table_replaced_on_a_subclass_and_hostile_tables():
    class Contains:
        def __contains__(self, key):
            raise KeyError("contains")

    class Registry(KernelFunction):
        all_func = Contains()
    with pytest.raises(KeyError, match="contains"):
        Registry.has_func("wait")
    with pytest.raises(KeyError, match="contains"):
        Registry.wrap()(len)
    assert KernelFunction.has_func("wait")


def test_entry_without_its_function():
    entry = KernelFunction(len)
    del entry._func
    for call in (lambda: entry(1), lambda: repr(entry), lambda: entry.__name__, lambda: entry.__code__):
        with pytest.raises(AttributeError):
            call()


def test_hook_replaced_while_it_runs():
    class Registry(KernelFunction):
        all_func = {}
    entry = Registry.wrap()(lambda: None)
    calls = []

    def first(*args):
        entry.proxy_pre(lambda *a: calls.append("second"))
        calls.append("first")
    entry.proxy_pre(first)
    entry.pre_call(1, 2)
    entry.pre_call(1, 2)
    assert calls == ["first", "second"]


def test_pre_init_frame_with_odd_nodes_and_counters():
    kernel = KernelWalkDouble()
    node = ast.parse("init_frame(1, 2)").body[0].value
    node.keywords = ()  # no list: appended to through its own method
    with pytest.raises(AttributeError):
        ov.pre_init_frame(kernel, node)
    assert kernel.frame_idx == 0
    node.keywords = []
    kernel.frame_idx = np.int64(3)
    ov.pre_init_frame(kernel, node)
    assert kernel.frame_idx == 4 and node.keywords[0].value.value == 3


def c_body(function):
    """The C body a library function hands its parameters to (reachable through the function's closure)."""
    function = getattr(function, "_func", function)
    function = getattr(function, "__wrapped__", function)
    (cell,) = function.__closure__
    return cell.cell_contents


@pytest.mark.parametrize("function, args, expected", [
    (ov.init_frame, (), "takes 3 positional arguments but 0 were given"),
    (ov.init_frame, (1.0, 0.0), "takes 3 positional arguments but 2 were given"),
    (ov.play_wave, (None,) * 5, "takes 4 positional arguments but 5 were given"),
    (ov.reset_frame, (1,), "takes 0 positional arguments but 1 was given"),
    (ov.with_for_loop, (None,), "takes at least 2 positional arguments but 1 was given"),
    (ov.with_if_ever_triggered, (), "takes at least 2 positional arguments but 0 were given"),
    (ov.pre_init_frame, (None,), "takes 2 positional arguments but 1 was given"),
])
def test_c_bodies_called_directly_check_their_argument_count(function, args, expected):
    with pytest.raises(TypeError) as info:
        c_body(function)(*args)
    assert expected in str(info.value)


def test_c_bodies_called_directly_with_their_count_work():
    assert c_body(ov.init_frame)(1, 2, None).freq == 1.0
    with pytest.raises(IndexError):
        c_body(ov.load)()  # a star body takes no values: the function's own refusal


@pytest.mark.parametrize("name", ["evlp_gaussian", "evlp_cospulse", "evlp_square"])
def test_waveform_flag_read_at_call_time(monkeypatch, name):
    """The package flag is read from the module at every call: a flag whose truth test raises propagates,
    a removed flag means no package."""
    monkeypatch.setattr(ov, "HAS_WAVEFORM", RaisingTruth())
    with pytest.raises(TruthError):
        getattr(ov, name)(2e-8, 1e9)
    monkeypatch.delattr(ov, "HAS_WAVEFORM")
    if name == "evlp_gaussian":
        assert getattr(ov, name)(2e-8, 1e9).envelope.shape == (21,)
    else:
        with pytest.raises(RuntimeError, match="waveforms library"):
            getattr(ov, name)(2e-8, 1e9)


class DocError(Exception):
    pass


@pytest.mark.parametrize("attr, error, made", [
    ("__doc__", DocError, False),          # an error other than AttributeError passes, no entry is made
    ("__qualname__", AttributeError, True),  # a missing attribute is left out, as functools.wraps does
    ("__module__", AttributeError, True),
])
def test_entry_of_a_function_whose_identity_raises(attr, error, made):
    class Odd:
        def __getattribute__(self, name):
            if name == attr:
                raise error(attr)
            return object.__getattribute__(self, name)

        def __call__(self, width):
            return width

    func = Odd()
    if not made:
        with pytest.raises(error, match=attr):
            KernelFunction(func)
        return
    entry = KernelFunction(func)
    assert entry.__wrapped__ is func and entry(4e-9) == 4e-9
    assert attr not in vars(entry)


# ---- the nesting depth of a run-time loop, found through the makers of the compiling scope ----

NESTED = "r: ov.Int = 1\nfor r in ov.loop(2):\n    for r in ov.loop(3):\n        ov.wait(1e-6)\n"


def test_a_maker_chain_that_raises_refuses_the_loop_without_appending():
    kernel = kernel_of(NESTED)
    kernel.__class__ = raising_property(type(kernel), "parent", KeyError, "no parent")
    with pytest.raises(KeyError, match="no parent"):
        kernel.parse()
    assert kernel.instruction_list == [] and kernel.scopes_made == 0


class Maker:
    """A stand-in for the maker of a kernel: only its `parent`."""


def test_makers_in_a_cycle_and_makers_without_end():
    kernel = kernel_of(NESTED)
    a, b = Maker(), Maker()
    a.parent, b.parent = b, a
    kernel.parent = a  # a cycle that never comes back to the kernel: no loop around it
    kernel.parse()
    assert [lp.loop_reg for lp in kernel.instruction_list if type(lp) is IRNativeLoop] == [1, 1, 0]

    class Endless:
        @property
        def parent(self):
            return Endless()  # a new maker every time
    kernel = kernel_of(NESTED)
    kernel.parent = Endless()
    with pytest.raises(ValueError, match="the makers of a kernel scope do not end"):
        kernel.parse()
    assert kernel.instruction_list == []


@pytest.mark.parametrize("mark", ["2", 2.0, -1, True])
def test_a_depth_mark_that_is_no_count_is_refused(mark):
    kernel = kernel_of(NESTED)
    kernel._loop_depth = mark
    with pytest.raises(ValueError, match="run-time loop depth"):
        kernel.parse()
    assert kernel.instruction_list == []


class ClearingChannel:
    """A channel number whose __index__ empties the list that holds it."""

    def __init__(self, target, number):
        self.target, self.number = target, number

    def __index__(self):
        self.target.clear()
        return self.number


@pytest.mark.parametrize("call", [lambda f: ov.capture(1.024e-6, 0, 1.024e-6, f), lambda f: ov.set_judge(1, 10, f)[0]],
                         ids=["capture", "set_judge"])
def test_a_channel_list_that_empties_while_read_gives_the_channels_checked(call):
    channels = []
    channels.extend([ClearingChannel(channels, 3), 5, ClearingChannel(channels, 7)])
    made = call(channels)
    assert made.fre == [3, 5, 7] and channels == []
    channels = [5]
    channels.append(ClearingChannel(channels, 9))
    with pytest.raises(ValueError, match="the channel 9 is outside the instrument"):
        call(channels)


class RaisingEq(float):
    """A number whose comparison raises."""

    def __eq__(self, other):
        raise ArithmeticError("eq")

    __hash__ = float.__hash__


class RaisingNdim(np.ndarray):
    """An array whose number of dimensions raises when read."""

    @property
    def ndim(self):
        raise LookupError("ndim")


class RaisingRepr(float):
    """A number whose texts raise."""

    def __repr__(self):
        raise ArithmeticError("repr")

    __str__ = __repr__


@pytest.mark.parametrize("call, error, words", [
    (lambda: ov.evlp_gaussian(2e-8, 8e9, RaisingEq(0.5)), ArithmeticError, "eq"),
    (lambda: ov.ins_envelope(np.ones(4).view(RaisingNdim)), LookupError, "ndim"),
    (lambda: ov.wait(np.ones(2).view(RaisingNdim)), LookupError, "ndim"),
    (lambda: ov.capture(1e-6, 0, 0, [ClearingChannel([], 2), BadIndex()]), OverflowError, "index"),
    (lambda: ov.loop(RaisingRepr(2.5)), ValueError, "the count a RaisingRepr object is not a whole number"),
    (lambda: ov.evlp_gaussian(2e-8, RaisingRepr(-1.0)), ValueError, "the sample rate a RaisingRepr object"),
], ids=["amp eq", "envelope ndim", "wait ndim", "channel index", "count repr", "rate repr"])
def test_user_code_in_a_number_check_raises_its_own_error(call, error, words):
    with pytest.raises(error, match=words):
        call()


def test_a_registers_number_is_its_number_to_everyone_else():
    from velmora.orvix.kernel import form_kernel
    kernel = form_kernel("def k():\n    r: ov.Reg = 7\n    q: ov.Reg = 1\n")
    number = kernel.register_symbol["q"]
    assert number == 1 and hash(number) == hash(1) and repr(number) == "1" and str(number) == "1"
    assert number.name == "q" and kernel.register_symbol["feedbackchnl_q"] == 1
    assert type(kernel.register_symbol["feedbackchnl_q"]) is int
    for copied in (copy.deepcopy(number), pickle.loads(pickle.dumps(number))):
        assert type(copied) is type(number) and copied == 1 and copied.name == "q"
    with pytest.raises(TypeError, match='the count is the register "q"'):
        ov.loop(number)
    # a user's int subclass, or the number with its name taken away, is no register to the functions
    del number.name
    with pytest.raises(TypeError, match='the count is the register "[?]"'):
        ov.loop(number)
    assert ov.loop(type("Mine", (int,), {})(3)) == 3
