"""Running one kernel on both routes of the pass runner and describing everything a caller can see afterwards,
with the fresh tags of a run (drawn anew for every object) replaced by names given in order of appearance."""
import importlib
import re

import numpy as np

from velmora.compiler.assembler import Abi
from velmora.orvix import _stagerun
from velmora.orvix._ir import IRBase

TAG = re.compile(r"[0-9a-f]{10}")

# The stages of a run, in order, and the private entry through which each module after the rules takes the program.
STAGES = ("rules", "checkers", "optimizers", "translator")
ENTRIES = {"checkers": ("velmora.orvix._checkers", "_check_program"),
           "optimizers": ("velmora.orvix._optimizations", "_optimize_program"),
           "translator": ("velmora.orvix._translate", "_translate_program")}


def has_entry(stage):
    """Whether the module of a stage takes the program (the rules' module always does)."""
    if stage == "rules":
        return True
    module, name = ENTRIES[stage]
    return hasattr(importlib.import_module(module), name)


def program_route_until(stage=None, empty=()):
    """The route a run reports when `stage` is the first stage that cannot run on the program (None: none is):
    the stages before it, as far as their modules take the program (a stage in `empty` has no pass to run and
    takes it anyway); "program" when all four do."""
    taken = []
    for s in STAGES:
        if s == stage or not (s in empty or has_entry(s)):
            break
        taken.append(s)
    return "program" if len(taken) == len(STAGES) else tuple(taken)


class Described:
    """The objects of one run (the kernel and its instructions) and the names given to the tags seen so far."""

    def __init__(self, kernel, instructions):
        self.kernel = kernel
        self.position = {id(ir): i for i, ir in enumerate(instructions)}
        self.tags = {}
        self.shared = {}  # id of a dict or list seen before -> its number (a map every instruction holds)

    def tag(self, text):
        return self.tags.setdefault(text, f"tag{len(self.tags)}")

    def value(self, v, depth=0):
        if depth > 6:
            return ("deep", type(v).__name__)
        if v is self.kernel:
            return "KERNEL"
        if isinstance(v, IRBase):
            at = self.position.get(id(v))
            return ("ir", at) if at is not None else ("new", type(v).__name__, self.fields(v, depth + 1))
        if isinstance(v, str):
            return self.tag(v) if TAG.fullmatch(v) else v
        if isinstance(v, (bool, int, float, type(None), slice, complex, bytes)):
            return (type(v).__name__, repr(v))
        if isinstance(v, np.ndarray):
            return ("array", v.dtype.str, v.shape, v.tolist())
        if isinstance(v, (list, dict)):
            if id(v) in self.shared:
                return ("seen", self.shared[id(v)])
            self.shared[id(v)] = len(self.shared)
        if isinstance(v, (list, tuple)):
            return (type(v).__name__, [self.value(x, depth + 1) for x in v])
        if isinstance(v, dict):
            return ("dict", [(self.value(k, depth + 1), self.value(x, depth + 1)) for k, x in v.items()])
        if isinstance(v, type):
            return ("class", v.__module__, v.__qualname__)
        return ("object", type(v).__name__)

    def fields(self, ir, depth=0):
        return [(name, self.value(v, depth + 1)) for name, v in vars(ir).items()]


def flattened(items):
    """The instructions of a list and of the groups under its owners, in order (each object once)."""
    out, seen = [], set()
    for ir in items:
        for x in [ir] + list(getattr(ir, "__dict__", {}).get("ir_sub", []) or []):
            if id(x) not in seen:
                seen.add(id(x))
                out.append(x)
    return out


def words(text):
    """The machine words of the text, or the assembler's refusal (hand-made lists may hold what it refuses)."""
    try:
        return bytes(Abi.compile(text))
    except Exception as error:  # noqa: BLE001 - the refusal is compared too
        return (type(error), str(error))


def run(kernel, program_route):
    """Everything a caller sees of stagerun(kernel) on one route: result or error, the findings given to
    with_error, the words, every field of every input instruction and the kernel's maps; and the route taken."""
    instructions = flattened(kernel.instruction_list)
    findings = []
    original = kernel.with_error

    def with_error(entries):
        findings.append(list(entries))
        return original(entries)

    kernel.with_error = with_error
    _stagerun._set_program_route(program_route)
    try:
        result = _stagerun.stagerun(kernel)
        outcome = ("result", result)
    except Exception as error:  # noqa: BLE001 - the error is part of what is compared
        outcome = ("error", type(error), str(error))
    finally:
        _stagerun._set_program_route(True)
        del kernel.with_error
    route = _stagerun._last_route()
    d = Described(kernel, instructions)
    seen = {"findings": d.value(findings)}
    if outcome[0] == "result":
        data, text = outcome[1]
        seen["text"] = text
        seen["data"] = d.value(data)
        seen["words"] = words(text)
    else:
        seen["error"] = (outcome[1], TAG.sub("TAG", outcome[2]))
    seen["instructions"] = [(type(ir).__name__, d.fields(ir)) for ir in instructions]
    seen["target map"] = d.value(getattr(kernel, "instr_target_map", None))
    return seen, route


def rules_on_program(route):
    """Whether a reported route has the rules (and maybe later stages) on the program."""
    return route == "program" or (type(route) is tuple and route[:1] == ("rules",))


def assert_same_on_both_routes(make_kernel, route="program"):
    """Runs a fresh kernel from make_kernel() on each route and asserts that a caller sees the same; `route` is
    the route the run reports when the program route is on: None (the run fails before the rules), "calls" (the
    rules one call at a time), "program" (the rules on the program, the later stages as far as their modules take
    it) or the exact route (see program_route_until)."""
    by_calls, route_calls = run(make_kernel(), False)
    by_program, route_program = run(make_kernel(), True)
    assert route_calls == (None if route is None else "calls")
    if route == "program":
        assert rules_on_program(route_program), route_program
    else:
        assert route_program == route
    for key in by_calls:
        assert by_program[key] == by_calls[key], key
    assert by_program == by_calls
    return by_program
