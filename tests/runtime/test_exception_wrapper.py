"""The runtime's one exception wrapper, which every C function of the simulator (and the other modules'
C entry points) runs its body through: each kind of C++ exception becomes a Python exception with a
clear type and message, and the process goes on."""
import os

import pytest

from velmora import _testhooks

# Under the address sanitizer (tools/sanitized preloads its runtime) a failed allocation by operator new ends
# the process with a report instead of throwing std::bad_alloc, so a real huge allocation cannot be tried there.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

CASES = [
    # kind thrown in C++, message given, Python type expected, message expected
    ("bad_alloc", "", MemoryError, ""),
    pytest.param("huge_vector", "", MemoryError, "", id="huge_vector",
                 marks=pytest.mark.skipif(SANITIZED, reason="the sanitizer's operator new aborts on a failed "
                                                             "allocation")),
    ("length_error", "vector too long", RuntimeError, "vector too long"),
    ("out_of_range", "position 12 past 10", RuntimeError, "position 12 past 10"),
    ("runtime_error", "the walk lost its place", RuntimeError, "the walk lost its place"),
    ("overflow_error", "time past 2**63 samples", OverflowError, "time past 2**63 samples"),
    ("value_error", "bad segment", ValueError, "bad segment"),
    ("python", "raised by the interpreter", LookupError, "raised by the interpreter"),
    ("int", "", RuntimeError, "unknown C++ exception"),
]


@pytest.mark.parametrize("status", [False, True], ids=["object result", "int result"])
@pytest.mark.parametrize("kind, message, expected, text", CASES,
                         ids=[c[0] if isinstance(c, tuple) else c.id for c in CASES])
def test_a_cpp_exception_becomes_a_python_exception(kind, message, expected, text, status):
    with pytest.raises(expected) as info:
        _testhooks.throw_in_guard(kind, message, status)
    assert type(info.value) is expected
    assert str(info.value) == text
    # the interpreter goes on: the same call fails the same way again
    with pytest.raises(expected):
        _testhooks.throw_in_guard(kind, message, status)
