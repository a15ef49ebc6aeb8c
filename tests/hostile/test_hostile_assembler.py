"""Hostile input for the machine-code assembler: user code that runs inside a
conversion, a look-up or an instruction's own hooks and changes what the
assembler is reading (a field list, the label table, a built-in class, the
registry). Abi.compile must give the words that Abi.parse + bytes() give."""
import pytest

from doubles import restored
from velmora.compiler import assembler as asm
from velmora.compiler.assembler import Abi, CommentFlag, LabelTable, NopAbi, SectionFlag


def outcome(fn, program):
    """The words, or the fault's type and text."""
    try:
        return fn(program)
    except Exception as e:  # noqa: BLE001 - the outcome is compared
        return (type(e).__name__, str(e))


def object_path(program):
    """Abi.parse on every line, then bytes() of every statement, in order."""
    objects = []
    for i, line in enumerate(Abi.add_header(program).split("\n")):
        obj = Abi.parse(line, i)
        if not isinstance(obj, (CommentFlag, SectionFlag)):
            objects.append(obj)
    return b"".join(bytes(o) for o in objects)


@pytest.fixture
def registry():
    """Registers user classes for one test only."""
    with restored(Abi.abi_map) as table:
        yield table


@pytest.fixture
def restore():
    """Puts back the attributes that a test changes on built-in classes."""
    saved = {}

    def keep(cls, name):
        if (cls, name) not in saved:
            saved[(cls, name)] = cls.__dict__.get(name, saved)

    yield keep
    for (cls, name), value in saved.items():
        if value is saved:
            if name in cls.__dict__:
                type.__delattr__(cls, name)
        else:
            type.__setattr__(cls, name, value)


@pytest.fixture
def jump_table():
    table = Abi.jump_symbol
    yield
    Abi.jump_symbol = table


# ---------------------------------------------------------------- field lists


class Shrinks:
    """An integer whose conversion empties the list that holds it."""

    def __init__(self, fields):
        self.fields = fields

    def __index__(self):
        del self.fields[1:]
        return 7


def test_field_list_that_shrinks_while_it_is_packed(registry):
    class Shrink(NopAbi):
        mnemonic = "shrink"

        def _raw(self):
            fields = [0, 1, 2, 3, 0x10]
            fields[0] = Shrinks(fields)
            return fields

    expected = bytes([7, 0, 0, 0, 1, 2, 3, 0x10])  # the list as packing found it, as struct.pack(*fields) packs it
    assert bytes(Abi.parse("shrink", 3)) == expected
    assert Abi.compile("shrink")[24:] == expected


# ---------------------------------------------------------------- the label table


@pytest.mark.parametrize("use", [
    lambda t: t.__setitem__(".a", 1), lambda t: t[".a"], len, lambda t: ".a" in t, list, lambda t: t.items(),
    lambda t: t.clear(), repr, lambda t: t.get(".a"), lambda t: t.popitem(), lambda t: t == {},
])
def test_label_table_whose_init_has_not_run_refuses_use(use):
    table = LabelTable.__new__(LabelTable)
    with pytest.raises(TypeError, match="not initialised"):
        use(table)


def test_compile_with_a_label_table_whose_init_has_not_run(jump_table):
    Abi.jump_symbol = LabelTable.__new__(LabelTable)
    with pytest.raises(TypeError, match="not initialised"):
        Abi.compile("jali $0")


# ---------------------------------------------------------------- classes changed behind the metaclass


@pytest.mark.parametrize("cls, name, value, program", [
    ("AddiAbi", "op_code", 0x31, "addi %A1 %A2 5"),
    ("NopAbi", "bytes_fmt", "IBBBB", "movi %A0 -1"),  # a base class: every class derived from it
    ("WitiAbi", "abi_count", 2, "witi 5\njali $1\nnop"),
    ("MoviAbi", "get_real_value", lambda self, tag: 9, "movi %A1 1"),
])
def test_class_changed_without_the_metaclass_is_seen(restore, cls, name, value, program):
    klass = getattr(asm, cls)
    before = outcome(Abi.compile, program)
    restore(klass, name)
    type.__setattr__(klass, name, value)
    compiled = outcome(Abi.compile, program)
    assert compiled == outcome(object_path, program)
    assert compiled != before


def counted(klass, name, step):
    """A hook that moves klass.name by `step` each time it runs."""
    def change(*args, **kwargs):
        type.__setattr__(klass, name, getattr(klass, name) + step)
    return change


@pytest.mark.parametrize("hook", ["_init", "__bytes__"])
def test_class_changed_by_user_code_in_the_middle_of_a_compile(registry, restore, hook):
    restore(asm.AddiAbi, "op_code")
    start = asm.AddiAbi.op_code
    bump = counted(asm.AddiAbi, "op_code", 1)

    class Bump(NopAbi):
        mnemonic = "bump"
    if hook == "_init":
        Bump._init = lambda self, *a, **k: bump()
    else:
        Bump.__bytes__ = lambda self: (bump(), bytes(8))[1]

    program = "addi %A1 %A2 5\nbump\naddi %A1 %A2 6\nwiti 3\nbump\naddi %A1 %A2 7\njali $0"
    compiled = Abi.compile(program)
    type.__setattr__(asm.AddiAbi, "op_code", start)
    expected = object_path(program)
    assert compiled == expected
    codes = [expected[i + 5] for i in (24, 40, 64)]  # the op code byte of the three addi words
    # made after reading: each addi packed with the class as it is when its own bytes are made
    assert codes == ([start + 2] * 3 if hook == "_init" else [start, start + 1, start + 2])


def test_operand_hook_replaced_by_user_code_in_the_middle_of_a_compile(registry, restore):
    restore(asm.MoviAbi, "_init")
    own = asm.MoviAbi.__dict__["_init"]
    original = asm.MoviAbi._init

    class Swap(NopAbi):
        mnemonic = "swap"

        def _init(self, *args, **kwargs):
            type.__setattr__(asm.MoviAbi, "_init", lambda self, target, src, *a, **k: original(self, target, "7"))

    program = "movi %A1 1\nswap\nmovi %A1 2\nmovi %A2 3"
    compiled = Abi.compile(program)
    type.__setattr__(asm.MoviAbi, "_init", own)
    assert compiled == object_path(program)
    assert compiled[24:32] == bytes([1, 0, 0, 0, 1, 0, 0, 1])  # read before the change: its own operand
    assert compiled[40:48] == bytes([7, 0, 0, 0, 1, 0, 0, 1])  # read after it: the new hook's


def test_registry_changed_by_user_code_in_the_middle_of_a_compile(registry):
    class Stop2(asm.StopAbi):
        mnemonic = "stop2"

    class Rebind(NopAbi):
        mnemonic = "rebind"

        def _init(self, *args, **kwargs):
            Abi.abi_map["nop"] = Stop2

    program = "nop\nrebind\nnop"
    compiled = Abi.compile(program)
    Abi.abi_map["nop"] = NopAbi
    assert compiled == object_path(program)
    assert compiled[24:32] == bytes(8) and compiled[40:48] == bytes(7) + b"\xff"


def test_comment_marker_changed_by_user_code_in_the_middle_of_a_compile(registry, restore):
    restore(Abi, "comment_tag")

    class Mark(NopAbi):
        mnemonic = "mark"

        def _init(self, *args, **kwargs):
            type.__setattr__(Abi, "comment_tag", ";")

    program = "mark\n; a note\nnop"
    compiled = Abi.compile(program)
    assert compiled == Abi.compile(program)  # the marker is ";" from the first line on in both runs
    assert len(compiled) == 24 + 16


# ---------------------------------------------------------------- registries and tables that raise


class Raising(dict):
    def __contains__(self, key):
        raise KeyError("registry refuses")


def test_registry_whose_look_up_raises(jump_table):
    saved = Abi.abi_map
    type.__setattr__(Abi, "abi_map", Raising(saved))
    try:
        with pytest.raises(KeyError, match="registry refuses"):
            Abi.compile("nop")
    finally:
        type.__setattr__(Abi, "abi_map", saved)
    assert Abi.compile("nop")[24:] == bytes(8)


@pytest.mark.parametrize("hook", ["_init", "__bytes__"])
def test_compile_from_user_code_in_the_middle_of_a_compile(registry, hook):
    # the inner compile has buffers of its own: neither program's words
    # spill into the other's
    inner_program = "witi 9\n" * 50 + "movi %A3 77"
    inner = []

    class Nested(NopAbi):
        mnemonic = "nested"
    if hook == "_init":
        Nested._init = lambda self, *a, **k: inner.append(Abi.compile(inner_program))
    else:
        Nested.__bytes__ = lambda self: (inner.append(Abi.compile(inner_program)), bytes(8))[1]

    program = "\n".join(["witi 5", "nested", "plyi 1 8 16 100 2 3 4", "nested", "jali $1"] * 20)
    compiled = Abi.compile(program)
    assert inner and all(words == inner[0] for words in inner)
    assert compiled == object_path(program)
    assert inner[0] == Abi.compile(inner_program)
