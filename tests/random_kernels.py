"""Kernels made at random from a seed: straight code, register and trigger branches, unrolled and hardware
loops and an endless loop, on the normal and the waveform-memory route, 1 to about 300 IR items."""
import random

import numpy as np

WAVES = {"a": np.arange(1.0, 65.0)}
SHORT_WAITS = [1, 2, 3, 5, 6, 7, 8, 25, 100]  # cycles of 4 ns
PADDING_WAITS = [25, 50, 100, 300]


class _Maker:
    def __init__(self, rng, more=False):
        self.rng = rng
        self.more = more  # the further statements below as well
        self.ddr = rng.random() < 0.4          # waveform-memory plays (the other route)
        self.registers = rng.random() < 0.7    # a register kernel; else trigger branches (they take register 0)
        self.play = "ov.play_arb(w)" if self.ddr else "ov.play_wave(e, 0.5)"

    def wait(self, choices):
        return f"ov.wait({self.rng.choice(choices) * 4e-9!r})"

    def statement(self):
        rng, play = self.rng, self.play
        if self.more and rng.random() < 0.3:
            return self.further()
        choice = rng.randrange(7)
        if choice == 0:
            return [self.wait(SHORT_WAITS)]
        if choice == 1:
            return [play]
        if choice == 2 and self.registers:
            return ["r = ov.capture(1.024e-6, 0, 1.024e-6)"]
        if choice == 3:
            return ["ov.inc_phase(0.5)", play]
        if choice == 4:
            return ["ov.wait_for_trigger()", play]
        if choice == 5:
            return ["ov.wait_for_trigger_with_source(1)", play]
        return ["ov.reset_frame()", play] if rng.random() < 0.3 else [play, "ov.wait(1e-07)"]

    def further(self):
        """Trigger runs, feedback reads, frequency steps, counters and plays of further envelopes."""
        rng, play = self.rng, self.play
        choice = rng.randrange(6)
        if choice == 0:
            return ['ov.trigger("CH1")'] * rng.randint(1, 3) + [play]
        if choice == 1 and self.registers:
            return ["r = ov.receive(0)"]
        if choice == 2:
            return ["ov.inc_frequency([0], 1e6)", play]
        if choice == 3:
            return ['ov.count_start("CH1")', play, 'ov.count_stop("CH1")']
        if choice == 4 and not self.ddr:
            return ["ov.play_wave(q, 0.25)"]
        return ['ov.trigger("CH1", "CH2")', self.wait(SHORT_WAITS), play]

    def nested(self, head):
        return [head] + ["    " + line for line in self.block(self.rng.randint(1, 3), inner=True)]

    def block(self, count, inner=False):
        rng, out = self.rng, []
        for _ in range(count):
            if rng.random() < 0.6:
                out.append(self.wait(PADDING_WAITS))
            choice = 0 if inner else rng.randrange(10)
            if choice < 6:
                out += self.statement()
            elif choice in (6, 7) and self.registers:
                out += self.nested("if r == 1:")
                if rng.random() < 0.5:
                    out += self.nested("elif r == 2:")
                if rng.random() < 0.6:
                    out += self.nested("else:")
            elif choice in (6, 7):
                out += self.nested("if ov.ever_triggered():")
                if rng.random() < 0.6:
                    out += self.nested("else:")
            elif choice == 8 or not self.registers:
                out += self.nested(f"for i in range({rng.randint(1, 3)}):")
            else:
                out += self.nested(f"for r in ov.loop({rng.randint(1, 4)}):")
        return out

    def source(self):
        rng = self.rng
        declarations = ["w: ov.ArbWave = ov.init_arbwave(waves, 'a')" if self.ddr
                        else "e: ov.Envelope = ov.evlp_gaussian(64e-9)", "i: ov.Var = 0"]
        if self.more:
            declarations += ["f: ov.Frame = ov.init_frame(5e6, 0.0)", "q: ov.Envelope = ov.evlp_gaussian(24e-9)",
                             "n: ov.Envelope = ov.ins_envelope(np.linspace(0.0, 0.5, 40))"]
        if self.registers:
            declarations.append("r: ov.Reg = 0")
        body = self.block(rng.choice([rng.randint(1, 4), rng.randint(1, 12), rng.randint(10, 30)]))
        if rng.random() < 0.6:
            body.append("ov.wait(4e-07)")
        if rng.random() < 0.2:
            body += self.nested("while True:")
        return "\n".join(["def k(waves: ov.Var):"] + ["    " + line for line in declarations + body]) + "\n"


def kernel_source(seed, more=False):
    """The source text of the kernel made from `seed` (the same text for the same seed); with `more`, trigger
    runs, feedback reads, frequency steps, counters and further envelope definitions among the statements."""
    return _Maker(random.Random(seed), more).source()
