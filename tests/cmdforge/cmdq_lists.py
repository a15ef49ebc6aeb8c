"""Command lists for the Assembler tests: one hand-built list using every record kind, made of the module's own
classes or of plain subclasses of them."""
import numpy as np

from velmora.compiler import cmdforge as cf


def _subclasses():
    subs = {}
    for name in ["QInsWait", "QInsWaitTrig", "QInsEnd", "QInsFrame", "QInsIncPhase", "QInsResetF", "QInsMov",
                 "QInsPlayZero", "QInsPlayWave", "QInsJump", "QInsJumpWithReg", "QInsJumpWithJudge",
                 "QInsCapture", "QInsEnvelop"]:
        subs[name] = type("My" + name, (getattr(cf, name),), {})
    return subs


SUBS = _subclasses()


def program(make, seed):
    """A hand-built command list using every record kind."""
    rng = np.random.default_rng(seed)
    e = lambda *a: make("QInsEnvelop", *a)
    out = [e("e1", rng.uniform(-1, 1, 77)), e("e2", rng.uniform(-1, 1, 300)),
           make("QInsFrame", "f0", 1.25e8), make("QInsFrame", "f1", 3e8), make("QInsMov", "m0", 0, 3),
           make("QInsWaitTrig", "w0"), make("QInsResetF", "r0", "All", "f1"),
           make("QInsPlayWave", "p0", "f0", "e1", 0.75, 1e7, 0.3), make("QInsPlayZero", "z0", 1.23e-7),
           make("QInsCapture", "c0", 6.4e-7, 3.2e-8), make("QInsIncPhase", "i0", -2.5, "f1"),
           make("QInsPlayWave", "p1", "f1", "e2", 0.25, 0.0, 0.0), make("QInsMov", "m1", 0, 1, "+"),
           make("QInsJumpWithReg", "jr", 0, 5, "p0"), make("QInsJumpWithJudge", "jj", 1, 1, "c0"),
           make("QInsWaitTrig", "w1"), make("QInsCapture", "c1", 1e-6), make("QInsWait", "wt"),
           make("QInsJump", "jp", "w0"), make("QInsEnd", "end")]
    return out


def own(name, *args):
    return getattr(cf, name)(*args)


def sub(name, *args):
    return SUBS[name](*args)
