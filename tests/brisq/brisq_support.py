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
