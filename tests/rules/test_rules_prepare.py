"""Preparation rules: envelope layout, pre-issued instructions first, kernels, zero waits, trigger-wait times."""
import numpy as np
import pytest

from velmora.orvix._ir import (IREnvelope, IRFrame, IRJumpInside, IRMov, IRNop, IRWait, IRWaitTrig, IRPlayImm,
                               IRCapture)
from velmora.orvix._rules import EnvelopeRule, KernelRule, PreConfigRule, WitiRule, WtgAlign


def env(n, q=None):
    return IREnvelope(np.zeros(n)) if q is None else IREnvelope(np.zeros(n), np.zeros(q))


class TestEnvelopeRule:
    def test_empty_list_gives_a_new_empty_list(self):
        lst = []
        out = EnvelopeRule().order_ins(lst)
        assert out == [] and out is not lst

    @pytest.mark.parametrize("sizes, slices", [
        # every envelope starts on a 32-sample block, so that a play's block number is its first sample
        ([100, 60], [(0, 100), (128, 188)]),
        ([64, 32, 1], [(0, 64), (64, 96), (96, 97)]),
        ([0, 5], [(0, 0), (0, 5)]),
        ([5, 0, 5], [(0, 5), (32, 32), (32, 37)]),
        ([31, 33, 32], [(0, 31), (32, 65), (96, 128)]),
    ])
    def test_envelopes_are_laid_out_on_block_boundaries(self, sizes, slices):
        envs = [env(n) for n in sizes]
        EnvelopeRule().order_ins(envs)
        assert [(e.envelope_slice.start, e.envelope_slice.stop, e.envelope_slice.step) for e in envs] == \
            [(a, b, 1) for a, b in slices]

    def test_envelopes_go_first_and_iq_envelopes_count_twice(self):
        a, e1, b, e2 = IRNop(), env(100), IRWait(8e-9), IREnvelope(np.zeros(30), np.zeros(30))
        assert len(e2) == 60
        out = EnvelopeRule().order_ins([a, e1, b, e2])
        assert out == [e1, e2, a, b]
        assert e1.envelope_slice == slice(0, 100, 1) and e2.envelope_slice == slice(128, 188, 1)

    def test_play_starts_at_its_envelopes_first_block(self, frame):
        e1, e2 = env(100), env(64)
        p = IRPlayImm(frame, e2, 0.5, 0, 1e6, 0)
        EnvelopeRule().order_ins([e1, e2, p])
        assert e2.envelope_slice.start % 32 == 0 and p.wait_time == 2 + 64 // 32

    def test_list_without_envelopes_is_copied_unchanged(self):
        items = [IRNop(), IRWait(8e-9), IRWaitTrig()]
        out = EnvelopeRule().order_ins(items)
        assert out == items and out is not items


def test_preconfig_moves_pre_issued_instructions_first_stably():
    w, m, t, f = IRWait(8e-9), IRMov(1, 2), IRWaitTrig(), IRFrame(1e6, 0, 0)
    n = IRNop()
    assert PreConfigRule().order_ins([w, m, t, f, n]) == [m, f, n, w, t]


class TestKernelRule:
    def test_gives_the_kernel_to_instructions_without_one(self):
        j, t, held = IRJumpInside(), IRWaitTrig(), IRNop(kernel="other")
        t.ir_sub.append(sub := IRNop())
        lst = [j, t, held]
        assert KernelRule().order_ins(lst, kernel="k") is lst
        assert (j.kernel, t.kernel, held.kernel, sub.kernel) == ("k", None, "other", "k")

    def test_without_the_keyword_nothing_changes(self):
        n = IRNop()
        KernelRule().order_ins([n], da_srate=8e9)
        assert n.kernel is None

    def test_override_of_order_ins_is_called_for_sub_lists(self):
        calls = []

        class Logged(KernelRule):
            def order_ins(self, ir_list, **kw):
                calls.append((len(ir_list), sorted(kw)))
                return super().order_ins(ir_list, **kw)

        t = IRWaitTrig()
        t.ir_sub.append(IRNop())
        Logged().order_ins([t], kernel="k", da_srate=1)
        assert calls == [(1, ["da_srate", "kernel"]), (1, ["da_srate", "kernel"])]
        assert t.ir_sub[0].kernel == "k"


@pytest.mark.parametrize("width, kept", [(0.0, False), (2e-9, False), (1e-9, False), (3e-9, True), (6e-9, True)])
def test_witi_rule_drops_zero_waits_only(width, kept):
    w, t = IRWait(width), IRWaitTrig()
    t.wait_time = 0
    assert WitiRule().order_ins([w, t]) == ([w, t] if kept else [t])


def test_witi_rule_walks_the_top_level_only():
    t = IRWaitTrig()
    t.ir_sub.append(z := IRWait(0.0))
    lst = [t]
    out = WitiRule().order_ins(lst)
    assert out == [t] and out is not lst and t.ir_sub == [z]


@pytest.mark.parametrize("kwargs, expected", [({"trig_align_time": 11}, 11), ({}, 10),
                                              ({"trig_align_time": 2.5}, 2.5)])
def test_wtg_align_sets_top_level_trigger_waits(kwargs, expected):
    t1, t2, inner = IRWaitTrig(), IRWaitTrig(), IRWaitTrig()
    t1.ir_sub.append(inner)
    lst = [t1, IRNop(), t2]
    out = WtgAlign().order_ins(lst, **kwargs)
    assert out == lst and out is not lst
    assert t1.wait_time == t2.wait_time == expected and inner.wait_time == 20


def test_preparation_rules_accept_python_subclasses_of_ir_classes():
    class MyEnv(IREnvelope):
        pass

    class MyCapture(IRCapture):
        pass

    e = MyEnv(np.zeros(40))
    c = MyCapture([1e6], 1e-6, 0, 1e-6, False, False, False, False)
    out = PreConfigRule().order_ins(EnvelopeRule().order_ins([c, e]))
    assert out == [e, c] and e.envelope_slice == slice(0, 40, 1)
