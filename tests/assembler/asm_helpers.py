"""Helpers shared by the assembler tests: the two assembly paths and their
outcomes (bytes, or the exception's type and text)."""
from velmora.compiler.assembler import Abi, CommentFlag, SectionFlag

HEADER = bytes.fromhex("0000000001000980" "000000000200 0a80" "0000000004000b80".replace(" ", ""))


def object_path(program):
    """Abi.parse on every line, then bytes() of every statement object, as
    Abi.compile does it; relies on the table the last compile wrote."""
    text = Abi.add_header(program).replace("\r", "")
    objects = []
    for i, line in enumerate(text.split("\n")):
        obj = Abi.parse(line, i)
        if isinstance(obj, (CommentFlag, SectionFlag)):
            continue
        objects.append(obj)
    return b"".join(bytes(o) for o in objects)


def outcome(fn, *args):
    try:
        return fn(*args)
    except Exception as e:  # noqa: BLE001 - the outcome is compared
        return (type(e).__name__, str(e))


def both(program):
    """Outcome of Abi.compile and of parse + bytes; they must agree."""
    a = outcome(Abi.compile, program)
    b = outcome(object_path, program)
    assert a == b, (program, a, b)
    return a


def body(program):
    """Words after the header, through both paths."""
    r = both(program)
    if isinstance(r, bytes):
        assert r[:24] == HEADER
        return r[24:]
    return r


def words(*hexwords):
    """Words written as bytes in memory order, '00 01 ...' each."""
    return b"".join(bytes.fromhex(w) for w in hexwords)


def qwords(*values):
    return b"".join(v.to_bytes(8, "little") for v in values)
