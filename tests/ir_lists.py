"""Helpers shared by the tests of the passes: running the ordering rules as the pass runner does, describing IR lists."""
from velmora.orvix import _rules
from velmora.orvix._ir import IRDelay, UnfixIR

DEFAULT_RULES = ["EnvelopeRule", "PreConfigRule", "KernelRule", "WitiRule", "WtgAlign", "BranchRule",
                 "PlayDDRRule", "TimingRule", "ReTagRule", "TrigWitiRule", "HalfPreTimingRule", "AddJumpRule",
                 "AutoStopRule"]


def apply_rules(ir_list, kernel, names=DEFAULT_RULES):
    """The list after the named rules, each called as the pass runner calls it."""
    working = list(ir_list)
    for name in names:
        rule = getattr(_rules, name)()
        working = rule.order_ins(working, **dict(kernel.compile_params), kernel=kernel)
    return working


def shape(ir_list):
    """Class names in order; a group owner as (name, [its group]); a delay as 'IRDelay(<cycles>)'."""
    out = []
    for ir in ir_list:
        name = type(ir).__name__
        if isinstance(ir, IRDelay):
            name = f"IRDelay({ir.wait_time})"
        out.append((name, shape(ir.ir_sub)) if isinstance(ir, UnfixIR) else name)
    return out


def nops(n):
    return ["IRNop"] * n
