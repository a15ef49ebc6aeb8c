"""The registry as Abi.compile reads it is kept from one compile to the next:
every change to the registry, to the dict Abi holds, or to a built-in class
between two compiles is seen by the second, as when the map is made anew."""
import pytest

from velmora.compiler import assembler as asm
from velmora.compiler.assembler import Abi, NopAbi

from asm_helpers import body

STOP = bytes(7) + b"\xff"


def _rebind_entry():
    Abi.abi_map["nop"] = asm.StopAbi


def _replace_dict():
    table = dict(Abi.abi_map)
    table["nop"] = asm.StopAbi
    type.__setattr__(Abi, "abi_map", table)


def _same_dict_reordered():
    del Abi.abi_map["nop"]
    Abi.abi_map["nop"] = asm.StopAbi


def _patch_class():
    type.__setattr__(NopAbi, "_raw", lambda self: [0, 0, 0, 0, 0xFF])


CHANGES = {"entry rebound": _rebind_entry, "dict replaced": _replace_dict,
           "entry removed and added again": _same_dict_reordered, "built-in class patched": _patch_class}


@pytest.fixture
def kept_registry():
    saved, entry, raw = Abi.abi_map, Abi.abi_map["nop"], NopAbi.__dict__["_raw"]
    yield
    type.__setattr__(Abi, "abi_map", saved)
    saved["nop"] = entry
    type.__setattr__(NopAbi, "_raw", raw)


@pytest.mark.parametrize("change", list(CHANGES), ids=list(CHANGES))
def test_change_between_compiles_is_seen(kept_registry, change):
    assert body("nop") == bytes(8)
    assert body("nop") == bytes(8)  # the kept map read again
    CHANGES[change]()
    assert body("nop") == STOP
    assert body("nop") == STOP


def test_change_undone_is_seen(kept_registry):
    assert body("nop") == bytes(8)
    _rebind_entry()
    assert body("nop") == STOP
    Abi.abi_map["nop"] = NopAbi
    assert body("nop") == bytes(8)


def test_compile_inside_a_compile_that_changes_the_registry(kept_registry):
    inner = []

    class Nested(NopAbi):
        mnemonic = "nested"

        def _init(self, *args, **kwargs):
            inner.append(Abi.compile("nop"))  # the outer compile holds the kept map: this one makes its own
            Abi.abi_map["nop"] = asm.StopAbi

    try:
        out = Abi.compile("nop\nnested\nnop")
        assert inner == [Abi.compile("") + bytes(8)]
        assert out[24:] == bytes(8) + bytes(8) + STOP
        assert Abi.compile("nop")[24:] == STOP
    finally:
        del Abi.abi_map["nested"]


def test_registry_of_another_mapping_type_is_read_by_look_ups(kept_registry):
    class Table(dict):
        pass

    Abi.compile("nop")
    type.__setattr__(Abi, "abi_map", Table(Abi.abi_map, nop=asm.StopAbi))
    assert Abi.compile("nop")[24:] == STOP
