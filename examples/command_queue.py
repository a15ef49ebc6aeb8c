"""The command-queue route: build one output channel's queue step by step (no kernel source), compile it to
command records, and pack them into drive words, probe words and the envelope memory image.

A channel queue (`brisq.InsChannel`) holds frames and envelopes; a frame times an envelope is a signal to
play. The queue takes plays, idle times, a trigger wait, a capture, an IF block on a judgement bit and a loop;
`compile()` gives the flat list of command records, and the command-queue `Assembler` packs the lists of
output channels into words, by input channel (by default input 1 with outputs 3 to 8).

Run:  python examples/command_queue.py
"""
import numpy as np
from support.experiment_report import save_plot

from velmora.compiler import brisq, cmdforge

DRIVE_HEADS = {0x00: "wait", 0x04: "play", 0x11: "frame", 0x18: "jump", 0x21: "phase step", 0x28: "compare, jump",
               0x38: "register =", 0x44: "idle", 0x48: "register +=", 0xF4: "trigger wait", 0xF8: "end"}

# 1. The queue of output channel 3: one frame (100 MHz), one Gaussian envelope (20 ns, 161 samples at 8 GS/s).
ch = brisq.InsChannel([100e6], [])
ch.evlp_gaussian(20e-9)
pulse = ch.f_set[0] * ch.e_set[0]  # frame 0 times envelope 0: a signal to play
ch.wait_for_trigger()
ch.play_wave(pulse, 0.5)  # amplitude 0.5 of full scale
ch.play_zero(100e-9)  # 100 ns of silence
ch.capture(1.024e-6)  # a capture window of 1.024 us on the input channel
with ch.ins_if("FREQ_0 == 1") as excited:  # the judgement bit of frequency channel 0
    excited.play_wave(pulse)  # played only when that bit is 1: decided at run time
with ch.ins_loop(3) as loop:  # repeated 3 times, counted in a register
    loop.play_wave(pulse, 0.25)
    loop.play_zero(40e-9)

# 2. Compile: the flat list of command records, definitions first, closed by a wait and an end.
records = ch.compile()
print(f"command records: {len(records)}")
print("  " + ", ".join(type(r).__name__ for r in records[:8]) + ", ...")

# 3. Pack: the assembler takes each output channel's list and returns three dicts keyed by input channel.
asm = cmdforge.Assembler()  # the default map: input 1 with outputs 3-8, input 2 with outputs 11-16
asm.set_chnl_cmdq(3, records)
envelopes, drive, probe = asm.assemble()
row = drive[1][0]  # input 1's drive words, row 0: output channel 3 (rows in the order 3, 4, ..., 8)
words = row.view(np.uint8).reshape(-1, 32)  # 32-byte drive words; the first byte says what a word is
last = max(i for i, w in enumerate(words) if w[0] == 0xF8)
print(f"drive words of output 3: {last + 1} up to the end word (the all-zero wait words left out)")


def field(word, start, stop, kind):
    """A little-endian field of a drive word: bytes start to stop - 1."""
    return int(word[start:stop].view(kind)[0])


def detail(w):
    """What a drive word carries, for the words of this example."""
    head = int(w[0])
    if head == 0x11:
        return f"frequency word {field(w, 2, 6, '<u4')}"
    if head == 0x04:
        return f"amplitude word {field(w, 10, 12, '<u2')}"
    if head == 0x44:
        return f"{4 * field(w, 6, 10, '<u4')} ns"  # counted in 4 ns steps
    if head in (0x18, 0x28):
        return f"to word {field(w, 6, 10, '<u4')}"
    return ""


for i, w in enumerate(words[:last + 1]):
    if w[0] != 0x00:
        print(f"  {i:2d}  0x{w[0]:02x} {DRIVE_HEADS.get(int(w[0]), '?'):14s} {detail(w)}")
print("  (word 4: the capture window on the drive side; the IF block jumps to its body at word 16 when the bit "
      "is 1, else jumps over it; the loop counts its passes in a register and jumps back to word 18)")

plays = [w for w in words[:last + 1] if w[0] == 0x04]
print(f"frequency word of the 100 MHz frame: {field(words[0], 2, 6, '<u4')} "
      f"(round(100e6 / 8e9 * 2**32) = {round(100e6 / 8e9 * 2 ** 32)})")
print(f"amplitude words of the plays: {[field(w, 10, 12, '<u2') for w in plays]} (amp * 32768, cut to a whole number)")
print(f"probe words of input 1: {probe[1].size // 4} (16 bytes each); captures: {asm.probe_count(1)}, "
      f"widths {asm.probe_list(1)} s; trigger waits: {asm.trigger_count(1)}")

# 4. The envelope memory image of output 3: int16 samples, 16 head values, then the envelopes.
image = envelopes[1][0]
head = len(cmdforge.global_config["envelope_head"])
quant = cmdforge.global_config["envelope_quant"]
stored = image[head:head + len(ch.e_set[0].content)] / quant
print(f"envelope image: {image.dtype}, Gaussian samples match: "
      f"{np.allclose(stored, ch.e_set[0].content, atol=1 / quant)}")
save_plot(stored, "command_queue", "envelope memory of output 3: the Gaussian (8 GS/s)")
