"""Shared test doubles of the IR instruction tests."""
import math
from decimal import Decimal
from fractions import Fraction

import numpy as np

from doubles import DEFAULT_COMPILE_PARAMS as DEFAULT_PARAMS  # noqa: F401 - used by the tables
from doubles import KernelDouble


class Kernel(KernelDouble):
    """The kernel double as the IR tests build it: keyword settings only."""

    def __init__(self, drop=(), **params):
        super().__init__(drop=drop, **params)


def outcome(fn):
    """The result of fn(), or the type and text of the error it raises."""
    try:
        value = fn()
    except Exception as exc:  # noqa: BLE001 - compared as data
        return ("raised", type(exc), str(exc))
    return ("value", type(value), value)


class FloatSub(float):
    pass


class IntSub(int):
    pass


# Operands of other numeric types, which take the interpreter's arithmetic path.
WRAPPERS = {
    "plain": lambda v: v,
    "subclass": lambda v: FloatSub(v) if isinstance(v, float) else IntSub(v),
    "numpy": lambda v: np.float64(v) if isinstance(v, float) else np.int64(v) if abs(v) < 2 ** 62 else v,
    "decimal": lambda v: Decimal(repr(v)) if isinstance(v, float) else Decimal(v),
    "fraction": lambda v: Fraction(v) if not isinstance(v, float) or math.isfinite(v) else v,
}
