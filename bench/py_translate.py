"""Plain-Python optimisers and normal translator, the reference of bench_stagerun.py's later rows.

The same algorithms as velmora.orvix._optimizations and velmora.orvix._translate, written as a Python
developer would (the IR classes and their texts are the package's own, so only the passes differ).
The reference counts the words of a line by class (plays and trigger set-ups two), as a table-driven
Python translator would; the C++ translator reads them from the text.
"""
import numpy as np

from velmora.orvix._ir import (FakeIR, FixIR, IRDelay, IREnvelope, IRNop, IRPlayImm, IRPlaycImm,
                               IRTimingPlaceholder, IRTriggerConfigure, IRWait, IRWaitTrig, LoadDDRIR, OverlapIR,
                               PreIR, UnfixIR, IRFrame, IRPlayDDRImm, IRLoadDDRImm, IRPth, IRProt, IRJumpImmNormal,
                               IRNativeLoop, IRWaitDDR, IRPlaceholder)

TWO_WORDS = {IRPlayImm, IRPlaycImm, IRTriggerConfigure, IRFrame, IRPlayDDRImm, IRLoadDDRImm, IRPth, IRProt}


# ---------------------------------------------------------------------------------------- optimisers --
def py_optimize(ir_list):
    """JumpImmOptimizer, PlyiAmpOptimizer and PlayDDROptimizer in a row."""
    lst = list(ir_list)
    for ir in lst:
        if isinstance(ir, (IRPlayImm, IRPlaycImm)):
            ir.amp = round(ir.amp)
        elif isinstance(ir, UnfixIR):
            for sub in ir.ir_sub:
                if isinstance(sub, (IRPlayImm, IRPlaycImm)):
                    sub.amp = round(sub.amp)
    spliced = []
    for ir in lst:
        spliced.extend(ir.ir_sub if isinstance(ir, IRWaitTrig) else [ir])
    next_play, nxt = [None] * len(spliced), None
    for i in range(len(spliced) - 1, -1, -1):
        if isinstance(spliced[i], LoadDDRIR):
            nxt = spliced[i]
        next_play[i] = nxt
    result, enable = [], False
    for i, ir in enumerate(spliced):
        if isinstance(ir, IRWait):
            if next_play[i] is not None:
                next_play[i].wave_delay = ir.width
                next_play[i].mode |= 2
        elif isinstance(ir, IRDelay):
            pass
        else:
            enable = enable or isinstance(ir, LoadDDRIR)
            result.append(ir)
    return py_trim(result) if enable else lst


MAX_NOP_MAP = {IRPlayDDRImm: 3, IRJumpImmNormal: 3, IRNativeLoop: 4, IRWaitDDR: 3, IRDelay: 0}


def py_trim(ir_list):
    """PlayDDROptimizer._optimize_useless_nop."""
    count, cap, out = 0, MAX_NOP_MAP.get(type(ir_list[0]), 3), []
    for ir in ir_list:
        if isinstance(ir, IRNop):
            count += 1
            if count <= cap:
                out.append(ir)
        elif isinstance(ir, IRPlaceholder):
            out.append(ir)
            count -= 1
        else:
            out.append(ir)
            count, cap = 0, MAX_NOP_MAP.get(type(ir), 3)
    return out


# ---------------------------------------------------------------------------------------- translator --
def count_nops(start, ir_list):
    count = 1
    for i in range(100):
        p = start + i + 1
        if p >= len(ir_list) or not isinstance(ir_list[p], IRNop):
            break
        count += 1
    return count


def calculate_time(index, ir_list):
    if index >= len(ir_list) - 1:
        raise IndexError("Index out of bounds")
    ir, nxt = ir_list[index], ir_list[index + 1]
    if isinstance(ir, FixIR):
        return nxt.wait_time if isinstance(nxt, IRDelay) else count_nops(index, ir_list)
    if isinstance(ir, PreIR) and not isinstance(ir, IRNop):
        return count_nops(index, ir_list)
    if isinstance(ir, UnfixIR):
        return nxt.wait_time if isinstance(nxt, IRDelay) else count_nops(index, ir_list)
    if isinstance(ir, OverlapIR):
        return count_nops(index, ir_list)
    return 0


def unfold(ir_list):
    out, after = [], False
    for i, ir in enumerate(ir_list):
        if isinstance(ir, UnfixIR):
            out.append(ir)
            n = calculate_time(i, ir_list)
            if n > 5:
                filler = [IRDelay(n * 4e-9)] + [IRNop() for _ in range(3)]
            else:
                filler = [IRNop() for _ in range(max(n, 0))]
            for f in filler:
                f.line = ir.line
            out.extend(filler)
            out.extend(x for x in ir.ir_sub if not isinstance(x, IRWait))
            after = True
        elif after and isinstance(ir, (IRNop, IRDelay)):
            continue
        else:
            after = False
            if not isinstance(ir, IRWait):
                out.append(ir)
    for k, ir in enumerate(out[:-1]):
        if isinstance(ir, IRTimingPlaceholder):
            out[k + 1].tag = ir.tag
    return [x for x in out if not isinstance(x, FakeIR)]


def gen_program(ir_list, kernel):
    seq = unfold(list(ir_list))
    index_map, idx = {}, 0
    for ir in seq:
        index_map[ir.tag] = idx
        idx += 2 if type(ir) in TWO_WORDS else 1
    kernel.instr_target_map.update(index_map)
    for ir in seq:
        ir.index_map = index_map
    width = max(len(ir) for ir in seq) + 8
    return "\n".join(str(ir).ljust(width) + "# seq idx tag " + str(index_map[ir.tag]) for ir in seq)


def py_translate(ir_list, kernel):
    data, rest, start = [], [], 0
    for ir in ir_list:
        if isinstance(ir, IREnvelope):
            ir.envelop_slice = slice(start, start + len(ir), 1)
            start += len(ir)
            data.append(ir.envelope.tobytes())
        else:
            rest.append(ir)
    return np.frombuffer(b"".join(data), dtype=np.float64), gen_program(rest, kernel)


class PyOptimizers:
    """The three optimisers as one optimiser class, for the reference run through the runner."""

    def optimize_ir(self, ir_list):
        return py_optimize(ir_list)


class PyTranslator:
    def translate_ir(self, ir_list, **kwargs):
        return py_translate(ir_list, kwargs["kernel"])
