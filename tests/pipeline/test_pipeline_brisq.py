"""Programs built step by step on a channel queue, through compile, the command-queue assembler and its words."""
import struct

import numpy as np
import pytest

from velmora.compiler import brisq as bq

FREQ_1E8 = 53687091    # round(1e8 / 8e9 * 2**32)
FREQ_2E8 = 107374182
WAIT, TRIG, END = (0x00,), (0xF4,), (0xF8,)


def drive_words(row):
    """The drive words of one row as slot tuples, trailing all-zero words dropped (waits are all zero too,
    so the caller gives the count)."""
    raw = row.astype("<u4").tobytes()
    words = [struct.unpack("<BBIIHHHII8x", raw[i:i + 32]) for i in range(0, len(raw), 32)]
    return [tuple(w[:5]) + tuple(w[7:9]) for w in words]


def slots(head, s1=0, s2=0, s3=0, s4=0, s7=0, s8=0):
    return (head, s1, s2, s3, s4, s7, s8)


def assemble(ch, drive_delay=0):
    asm = bq.Assembler()
    if drive_delay:
        asm.set_drive_delay(3, drive_delay)
    cmdq = ch.compile()
    asm.set_chnl_cmdq(3, cmdq)
    envelopes, drive, probe = asm.assemble()
    return asm, envelopes[1], drive[1][0], probe[1]


def test_variables_if_else_on_a_register_and_a_drive_delay():
    ch = bq.InsChannel([1e8], [np.full(64, 0.5)])
    sig = ch.f_set[0] * ch.e_set[0]
    ch.wait_for_trigger()
    ch.ins_variable("a", 3)
    with ch.ins_if("a==3") as yes:
        yes.play_wave(sig)
    with ch.ins_else() as no:
        no.play_zero(8e-9)
    ch.ins_add("a", 1)
    asm, env, row, _ = assemble(ch, drive_delay=40e-9)
    expected = [
        slots(0x11, 0, FREQ_1E8),          # 0 frame definition
        slots(*TRIG),                      # 1
        slots(0x44, 0, 0, 10),             # 2 drive delay after the trigger: 40 ns
        slots(0x38, 0, 3),                 # 3 a = 3
        slots(*WAIT),                      # 4
        slots(0x28, 0, 3, 15),             # 5 a == 3 -> the IF body
        slots(*WAIT), slots(*WAIT),        # 6, 7
        slots(0x44, 0, 0, 2),              # 8 ELSE body: 8 ns idle
        slots(*WAIT), slots(*WAIT),        # 9, 10 padding of the else part
        slots(*WAIT),                      # 11
        slots(0x18, 0, 0, 16),             # 12 over the IF body
        slots(*WAIT), slots(*WAIT),        # 13, 14
        slots(0x04, 0, 0, 2, 32768),       # 15 IF body: play 64 samples (2 blocks of 64 bytes)
        slots(0x48, 0, 1),                 # 16 a += 1, where both branches meet
        slots(*WAIT),                      # 17 closing wait
        slots(*END),                       # 18
    ]
    words = drive_words(row)
    assert words[:len(expected)] == expected
    assert all(w == slots(0) for w in words[len(expected):])
    assert list(env[0, :16]) == [2, 0, 0, 4096] + [0] * 12
    assert np.count_nonzero(env[0, 16:]) == 64
    assert asm.trigger_count(1) == 1 and asm.probe_count(1) == 0


def test_judgement_if_counted_loop_capture_and_second_trigger():
    ch = bq.InsChannel([2e8], [np.full(32, 0.25)])
    sig = ch.f_set[0] * ch.e_set[0]
    ch.wait_for_trigger()
    ch.capture(3.2e-7)
    with ch.ins_if("FREQ_2==1") as yes:
        yes.play_zero(4e-9)
    with ch.ins_loop(3) as loop:
        loop.play_wave(sig)
    ch.wait_for_trigger()
    asm, _, row, probe = assemble(ch)
    expected = [
        slots(0x11, 0, FREQ_2E8),          # 0
        slots(*TRIG),                      # 1
        slots(0x44, 0, 0, 80),             # 2 the capture's window on the drive side: 320 ns
        slots(*WAIT),                      # 3
        slots(0x28, 16, (4 << 16) | 4, 14),  # 4 judgement bit 2 set -> the IF body
        slots(*WAIT), slots(*WAIT),        # 5, 6
        slots(*WAIT), slots(*WAIT), slots(*WAIT),  # 7-9 empty else part
        slots(*WAIT),                      # 10
        slots(0x18, 0, 0, 15),             # 11 over the IF body, to the loop
        slots(*WAIT), slots(*WAIT),        # 12, 13
        slots(0x44, 0, 0, 1),              # 14 IF body: 4 ns idle
        slots(0x38, 0, 0),                 # 15 counter = 0 (register 0: no variables)
        slots(0x04, 0, 0, 1, 32768),       # 16 loop body
        slots(0x48, 0, 1),                 # 17 counter += 1
        slots(*WAIT),                      # 18
        slots(0x28, 0, 3, 23),             # 19 counter == 3 -> out of the loop
        slots(*WAIT), slots(*WAIT),        # 20, 21
        slots(0x18, 0, 0, 16),             # 22 back to the body
        slots(*WAIT), slots(*WAIT),        # 23, 24
        slots(*WAIT),                      # 25 the wait before a later trigger
        slots(*TRIG),                      # 26
        slots(*WAIT),                      # 27 closing
        slots(*END),                       # 28
    ]
    assert drive_words(row)[:len(expected)] == expected
    assert asm.probe_count(1) == 1 and asm.trigger_count(1) == 2
    assert asm.probe_list(1) == [20 * 1.6e-8]
    assert probe.dtype == np.int32 and probe.size % 4 == 0 and probe.size > 0


def test_nested_loop_in_an_else_body_and_the_same_list_twice():
    ch = bq.InsChannel([1e8], [np.full(32, 0.5)])
    ch.ins_variable("n", 0)
    ch.ins_if("n==1")
    with ch.ins_else() as no:
        with no.ins_loop(2) as loop:
            loop.ins_add("n", 1)
    cmdq = ch.compile()
    first = assemble_list(cmdq)
    again = assemble_list(cmdq)
    assert first == again
    heads = [w[0] for w in first]
    # the loop counter takes register 1 after the variable n
    movs = [w for w in first if w[0] in (0x38, 0x48)]
    assert movs == [slots(0x38, 0, 0), slots(0x38, 1, 0), slots(0x48, 0, 1), slots(0x48, 1, 1)]
    # every jump lands inside the program
    for w in first:
        if w[0] in (0x18, 0x28):
            assert 0 <= w[3] < len(first) and heads[w[3]] != 0xF8


def assemble_list(cmdq):
    asm = bq.Assembler()
    asm.set_chnl_cmdq(3, cmdq)
    row = asm.assemble()[1][1][0]
    words = drive_words(row)
    end = max(i for i, w in enumerate(words) if w[0] == 0xF8)
    return words[:end + 1]


@pytest.mark.parametrize("count", [1, 5])
def test_loop_exit_compare_is_the_count(count):
    ch = bq.InsChannel()
    ch.ins_loop(count).wait()
    words = assemble_list(ch.compile())
    assert [w[2] for w in words if w[0] == 0x28] == [count]
