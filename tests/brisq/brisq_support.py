"""Helpers of the instruction-queue builder tests."""
import pathlib

from velmora.compiler import brisq as bq

STANDIN = pathlib.Path(__file__).parent.parent / "waveforms_standin" / "__init__.py"


def kinds(records):
    """Class names of a list of records."""
    return [type(r).__name__ for r in records]


def literal_resolve(work):
    """The placeholder resolution written out step by step (quadratic): a
    reference for the compiled lists. Works on the given list in place."""
    result = []
    for p, e in enumerate(work):
        if isinstance(e, bq.QInsPlaceholder):
            f, t = e.tag, work[p + 1].tag
            for x in work:
                if getattr(x, "target", "") == f:
                    x.target = t
        else:
            result.append(e)
    return result


def fill(rng, q, ch, depth):
    """A random program: plain records, nested IF/ELSE blocks and loops (at most 12 counters)."""
    for _ in range(rng.randint(0, 4)):
        r = rng.random()
        if r < 0.3 or depth > 2 or (r >= 0.55 and ch.loops >= 12):
            rng.choice([q.wait, lambda: q.play_zero(4e-9), lambda: q.ins_add("a", 1)])()
        elif r < 0.55:
            blk = q.ins_if(rng.choice(["a==1", "FREQ_2==0"]))
            fill(rng, blk, ch, depth + 1)
            if rng.random() < 0.5 and type(q) is not bq.InsIF:
                fill(rng, q.ins_else(), ch, depth + 1)
        else:
            ch.loops += 1
            fill(rng, q.ins_loop(rng.randint(1, 5)), ch, depth + 1)
