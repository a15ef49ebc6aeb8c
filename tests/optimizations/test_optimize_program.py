"""The optimisers over the program a pass run carries (the runner's private _optimize_program): on the program the
rules hand on, the module's own optimisers leave what optimize_ir leaves on the list of objects (the list, every
field of the kernel's instructions, the optimisers' own state), and they make no filler object that no label
names; anything they cannot run without user code is left to optimize_ir."""
import fractions

import pytest

from ir_lists import DEFAULT_RULES, apply_rules
from random_kernels import WAVES, kernel_source
from route_compare import Described, flattened
from velmora import _testhooks
from velmora.orvix import _optimizations, _rules
from velmora.orvix import kernel as kmod
from velmora.orvix import _ir
from velmora.orvix._ir import IRPlaceholder
from velmora.orvix._optimizations import JumpImmOptimizer, PlayDDROptimizer, PlyiAmpOptimizer

DEFAULT = (JumpImmOptimizer, PlyiAmpOptimizer, PlayDDROptimizer)


def rules_program(kernel):
    """The program the rules hand on for the kernel (every rule on the program)."""
    rules = tuple(getattr(_rules, name)() for name in DEFAULT_RULES)
    done, program, _enabled, _next = _rules._order_program(
        rules, list(kernel.instruction_list), lambda: {**kernel.compile_params, "kernel": kernel})
    assert done == len(rules)
    return program


def seen(kernel, instructions, items, optimizers):
    d = Described(kernel, instructions)
    return {"items": [(type(x).__name__, d.fields(x)) for x in items],
            "instructions": [(type(x).__name__, d.fields(x)) for x in instructions],
            "optimizers": [d.value(vars(o)) for o in optimizers]}


def on_list(make, classes):
    kernel = make()
    instructions = flattened(kernel.instruction_list)
    items = apply_rules(kernel.instruction_list, kernel)
    optimizers = [cls() for cls in classes]
    for o in optimizers:
        items = o.optimize_ir(items)
    return seen(kernel, instructions, items, optimizers)


def on_program(make, classes, setup=None):
    """What the optimisers leave on the program, how many ran, and which top-level filler records they made."""
    kernel = make()
    instructions = flattened(kernel.instruction_list)
    program = rules_program(kernel)
    optimizers = tuple(cls() for cls in classes)
    if setup is not None:
        setup(optimizers)
    ran = _optimizations._optimize_program(optimizers, program)
    made = _testhooks.program_made(program)
    items = _testhooks.program_objects(program)
    for o in optimizers[ran or 0:]:  # as the runner goes on
        items = o.optimize_ir(items)
    return seen(kernel, instructions, items, optimizers), ran, made, items


def kernel_of(seed, more):
    return lambda: kmod.Kernel.form_kernel(kernel_source(seed, more), (WAVES,))


@pytest.mark.parametrize("classes", [DEFAULT, (PlayDDROptimizer, PlyiAmpOptimizer), (PlyiAmpOptimizer,)],
                         ids=["default", "waveform memory first", "amplitudes"])
@pytest.mark.parametrize("more", [False, True], ids=["statements", "further statements"])
def test_generated_kernels_optimised_on_the_program_as_on_the_list(classes, more):
    for seed in range(40):
        make = kernel_of(seed, more)
        by_program, ran, made, items = on_program(make, classes)
        assert ran == len(classes)
        assert by_program == on_list(make, classes), seed
        # a filler record becomes an object only for a label that names it
        if not any(type(x) is IRPlaceholder for x in items):
            before = _testhooks.program_made(rules_program(make()))
            assert sum(made) <= sum(before), seed


def test_the_waveform_memory_route_keeps_its_filler_as_records():
    make = kernel_of(1, False)
    assert "play_arb" in kernel_source(1)  # a kernel of waveform-memory plays
    by_program, ran, made, items = on_program(make, DEFAULT)
    assert ran == 3 and by_program == on_list(make, DEFAULT)
    filler = [m for m, x in zip(made, items) if type(x).__name__ in ("IRNop", "IRWaitDDR", "IRJumpImmNormal")]
    labels = sum(type(x) is IRPlaceholder for x in items)
    # made: at most the fillers the labels name
    assert sum(made) <= labels < len(filler) // 4


def fraction_amp(make):
    def changed():
        kernel = make()
        for ir in flattened(kernel.instruction_list):
            if type(ir).__name__ == "IRPlayImm":
                ir.amp = fractions.Fraction(ir.amp).limit_denominator(1000)
        return kernel
    return changed


def map_of(value):
    def setup(optimizers):
        optimizers[-1].MAX_NOP_MAP = value
    return setup


def enable_of(value):
    def setup(optimizers):
        optimizers[-1].enable = value
    return setup


class Truthy(int):
    """An int of its own class: its truth and arithmetic are no longer the interpreter's own."""


@pytest.mark.parametrize("change, setup, ran", [
    (fraction_amp, None, 1),                          # an amplitude that is no plain number (immediate plays)
    (None, map_of({}), 3),                            # an empty cap map: every cap the default
    (None, map_of({JumpImmOptimizer: 1.5}), 3),       # a key no item has, a float cap
    (None, map_of(type("M", (dict,), {})()), 2),      # a map of a user's class
    (None, map_of({0: 1}), 2),                        # a key that is no class
    (None, enable_of(Truthy(1)), 2),                  # a setting of a user's class
    (None, enable_of(True), 3),
], ids=["fraction amp", "empty map", "float cap", "user map", "int key", "user enable", "enabled"])
@pytest.mark.parametrize("seed", [0, 5, 1, 8], ids=["normal", "normal 2", "waveform memory", "waveform memory 2"])
def test_what_is_not_plain_is_left_to_optimize_ir(change, setup, ran, seed):
    classes = DEFAULT
    if change is fraction_amp and "play_arb" in kernel_source(seed):
        ran = 3  # no immediate play to round
    make = kernel_of(seed, False) if change is None else change(kernel_of(seed, False))
    by_program, got, _made, _items = on_program(make, classes, setup)
    kernel = make()
    instructions = flattened(kernel.instruction_list)
    items = apply_rules(kernel.instruction_list, kernel)
    optimizers = [cls() for cls in classes]
    if setup is not None:
        setup(optimizers)
    for o in optimizers:
        items = o.optimize_ir(items)
    assert got == ran
    assert by_program == seen(kernel, instructions, items, optimizers)


# P waveform-memory play, n no-operation, D delay, W wait, S stop, T trigger-wait group of (play, nop),
# L jump label naming the next item, r and d a no-operation and a delay of 10 cycles held as records
@pytest.mark.parametrize("spec", [
    "P n n n n L n S", "P L W P S", "P L D P S", "P L T S", "P r r r r r S", "P d r r r r L n S", "r r r r P r r r r r",
    "W r r P r r r r", "T W r P L W T r r r r r", "L n P W W P r r r r", "S r r r",
])
def test_hand_made_programs_optimised_as_their_lists(spec, ddr_play):
    def build():
        made = {"P": ddr_play, "n": _ir.IRNop, "D": lambda: _ir.IRDelay(4e-8), "W": lambda: _ir.IRWait(1e-7),
                "S": _ir.IRStop, "L": _ir.IRPlaceholder, "r": lambda: ("nop", None, 0, None),
                "d": lambda: ("delay", None, 10, None)}
        items = []
        for letter in spec.split():
            if letter == "T":
                group = _ir.IRWaitTrig()
                group.ir_sub = [ddr_play(), _ir.IRNop()]
                items.append(group)
            else:
                items.append(made[letter]())
        for i, letter in enumerate(spec.split()):
            if letter == "L":
                items[i].tag = items[i + 1].tag
        return items

    def described(items, optimizer):
        d = Described(None, [])
        return [(type(x).__name__, d.fields(x)) for x in items], vars(optimizer)

    objects = [(_ir.IRNop() if x[0] == "nop" else _ir.IRDelay(x[2] * 4e-9)) if isinstance(x, tuple) else x
               for x in build()]
    by_list = PlayDDROptimizer()
    expected = described(by_list.optimize_ir(objects), by_list)
    program = _testhooks.make_program(build())
    by_program = PlayDDROptimizer()
    assert _optimizations._optimize_program((by_program,), program) == 1
    assert described(_testhooks.program_objects(program), by_program) == expected
