"""Translating the list the ordering rules give on both routes, for the tests of the translator over a pass
program: translate_ir on the list of objects, and _translate_program on the same list held as a program (filler
as records), each described with the tags named in order of appearance."""
from ir_lists import DEFAULT_RULES
from pass_programs import description
from route_compare import Described, flattened
from velmora import _testhooks
from velmora.orvix import _rules
from velmora.orvix._translate import NormalTranslator, PlayDDRTranslator, _translate_program


def rules_list(kernel):
    """The list the default rules give for the kernel, each called as the pass runner calls it, and whether a rule
    enabled the waveform-memory route."""
    working, enabled = list(kernel.instruction_list), False
    for name in DEFAULT_RULES:
        rule = getattr(_rules, name)()
        working = rule.order_ins(working, **dict(kernel.compile_params), kernel=kernel)
        enabled = enabled or getattr(rule, "enable", False) is True
    return working, enabled


def keywords_of(kernel):
    """The keyword set the pass runner gives the translator."""
    return dict(kernel.compile_params, kernel=kernel)


def translated(kernel, items, route, translator):
    """What a caller sees of translating `items` on one route ("list" or "program"): the result or the error, the
    kernel's tag map and every field of the kernel's instructions; and which filler records were made."""
    program = _testhooks.make_program(description(items))
    keywords = keywords_of(kernel)
    made = None
    try:
        if route == "list":
            result = translator.translate_ir(_testhooks.program_objects(program), **keywords)
        else:
            result = _translate_program(translator, program, keywords)
        outcome = ("result", result)
    except Exception as error:  # noqa: BLE001 - the error is part of what is compared
        outcome = ("error", type(error), str(error))
    if route == "program":
        made = _testhooks.program_made(program)
    d = Described(kernel, flattened(kernel.instruction_list))
    seen = {"kind": outcome[0], "outcome": d.value(outcome),
            "instructions": [(type(ir).__name__, d.fields(ir)) for ir in flattened(kernel.instruction_list)],
            "target map": d.value(kernel.instr_target_map)}
    if outcome[0] == "result" and isinstance(outcome[1], tuple):
        seen["text"] = outcome[1][1]
    return seen, made


def assert_alike(make_kernel, translator_class=None, items_of=None):
    """Translates the rules' list of two fresh kernels from make_kernel(), one on each route, asserts that a caller
    sees the same and that the program route made no filler object when it succeeds; returns what was seen."""
    seen = {}
    for route in ("list", "program"):
        kernel = make_kernel()
        items, ddr = rules_list(kernel) if items_of is None else (items_of(kernel), False)
        cls = translator_class or (PlayDDRTranslator if ddr else NormalTranslator)
        seen[route], made = translated(kernel, items, route, cls())
    assert seen["program"] == seen["list"]
    assert made is not None and (seen["program"]["kind"] == "error" or not any(made))
    return seen["program"]
