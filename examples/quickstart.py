"""A first look at velmora: IR instructions, machine words and command words."""
import numpy as np

from velmora.compiler import cmdforge
from velmora.compiler.assembler import Abi
from velmora.orvix import _ir

# 1. IR instructions: each knows its timing (4 ns cycles) and its line of assembly text.
frame = _ir.IRFrame(1.25e8, 0.0, 0)
delay = _ir.IRDelay(1e-6)
print("IR:")
for ins in (frame, delay):
    print(f"  {str(ins):60s} overhead={ins.overhead} wait_time={ins.wait_time}")

# 2. Assembly text to 64-bit little-endian machine words (three header words first).
program = "\n".join(["movi %A0 10", ".loop", "subi %A0 %A0 1", "witi 250", "bnqi %A0 0 .loop", "stop"])
words = Abi.compile(program)
print(f"\nassembler: {len(words) // 8} words")
for i in range(0, len(words), 8):
    print("  " + words[i:i + 8][::-1].hex())

# 3. A command list for output channel 3 (input channel 1), packed into command words and envelope memory.
asm = cmdforge.Assembler()
asm.set_chnl_cmdq(3, [
    cmdforge.QInsEnvelop("gauss", np.exp(-np.linspace(-3, 3, 256) ** 2)),
    cmdforge.QInsFrame("f0", 1.25e8),
    cmdforge.QInsWaitTrig("trig"),
    cmdforge.QInsPlayWave("pulse", "f0", "gauss", 0.5, 0.0, 0.0),
    cmdforge.QInsCapture("readout", 1e-6),
    cmdforge.QInsEnd("end"),
])
envelopes, drive, probe = asm.assemble()
print("\ncommand queues:")
print(f"  drive words of DA 3: {np.count_nonzero(drive[1][0].reshape(-1, 8).any(axis=1))} commands")
print(f"  probe words of AD 1: shape {probe[1].shape}, envelope image of DA 3: {envelopes[1].shape}")
