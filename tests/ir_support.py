"""Shared test doubles of the IR instruction tests."""
import math
from decimal import Decimal
from fractions import Fraction

import numpy as np

DEFAULT_PARAMS = {"trig_align_time": 11, "ddr_play_bwidth": 2, "da_srate": 8e9, "ad_srate": 8e9,
                  "base_clock": 3.2e-8, "target_chnl_type": "da"}


class Kernel:
    """The two attributes of a kernel that the IR reads, with a new kernel's settings."""

    def __init__(self, drop=(), **params):
        self.compile_params = dict(DEFAULT_PARAMS)
        self.compile_params.update(params)
        for key in drop:
            del self.compile_params[key]
        self.instr_target_map = {}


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
