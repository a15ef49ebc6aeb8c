"""Helpers shared by the tests of the passes: running the ordering rules as the pass runner does, describing IR lists,
IR lists made at random from a seed."""
import random

import numpy as np

from velmora.orvix import _rules
from velmora.orvix._ir import (IRCapture, IRDelay, IREnvelope, IRFrame, IRFrameAdd, IRJumpConditional, IRNop,
                               IRPlaceholder, IRPlayImm, IRTrigger, IRWait, IRWaitTrig, UnfixIR)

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


def random_ir_list(seed):
    """1 to 300 instructions of the package's own classes in random order: envelopes, frames, trigger waits and
    branch owners with their groups, plays, captures, waits of whole and fractional cycles, trigger runs,
    labels, no-operations and delays."""
    rng = random.Random(seed)
    envelope = IREnvelope(np.linspace(0.0, 0.5, rng.choice([16, 64, 100])))
    frame = IRFrame(1e8, 0.0, 0)
    items = [envelope, frame]
    makers = [
        lambda: IRWaitTrig(),
        lambda: IRPlayImm(frame, envelope, 0.5, 0.0, 1e8, 0.0),
        lambda: IRWait(rng.choice([0, 1, 2, 5, 6, 7, 25, 300]) * 4e-9),
        lambda: IRWait(rng.choice([0.0, 4e-9, 2.4e-8, 1e-6])),
        lambda: IRCapture([1e8], 1.024e-6, 0.0, 1.024e-6, False, True, False, False),
        lambda: IRTrigger(),
        lambda: IRFrameAdd([0], 1e6, 0.25),
        lambda: IRPlaceholder(),
        lambda: IRNop(),
        lambda: IRDelay(rng.choice([4e-9, 40e-9])),
        lambda: IRJumpConditional(0, 1, 0),
    ]
    for _ in range(rng.randint(1, 298)):
        items.append(rng.choice(makers)())
    return items
