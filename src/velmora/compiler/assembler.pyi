"""Type stub of velmora.compiler.assembler (made by tools/make_stubs.py from the built module)."""
# Regenerate after changing a public name or signature: python tools/make_stubs.py

from typing import Any

class _pybind11_type(type):
    """The metaclass of the classes the binding library makes (not importable)."""

class AsmSyntaxError(SyntaxError):
    ...

class LabelTable(metaclass=_pybind11_type):
    def __init__(self): ...
    def __getitem__(self, key, /): ...
    def __setitem__(self, key, value, /): ...
    def __delitem__(self, key, /): ...
    def __contains__(self, key, /): ...
    def __len__(self, /): ...
    def __iter__(self, /): ...
    def keys(self, /): ...
    def values(self, /): ...
    def items(self, /): ...
    def get(self, /, key, default=...): ...
    def clear(self, /): ...
    def copy(self, /): ...
    def __eq__(self, other, /): ...
    def __repr__(self, /): ...
    def popitem(self, /): ...
    def pop(self, key, default=...): ...
    def setdefault(self, key, default=...): ...
    def update(self, other=..., /, **kwds): ...

class Abi(type):
    abi_map: dict
    comment_tag: str
    section_tag: str
    jump_symbol: LabelTable
    header_instructions: list
    @staticmethod
    def __new__(*args: Any, **kwargs: Any) -> Any: ...
    @classmethod
    def add_header(cls, program): ...
    @classmethod
    def parse(cls, raw_line, line_num=...): ...
    @classmethod
    def compile(cls, program): ...

class BaseAbi(metaclass=Abi):
    mnemonic: str
    abi_count: int
    bytes_fmt: str
    def __init__(self, *abi_param, line_num=..., **kwargs): ...
    def __iter__(self, /): ...
    def __bytes__(self, /): ...
    def __len__(self, /): ...
    def get_reg_id(self, /, reg_tag): ...
    def get_real_value(self, /, value_tag): ...
    def get_cache_addr(self, /, addr_tag): ...
    def get_abi_addr(self, /, addr_tag): ...
    def get_event_id(self, /, event_syx): ...
    @property
    def raw(self) -> Any: ...

class CommentFlag(BaseAbi):
    ...

class SectionFlag(BaseAbi):
    ...

class NopAbi(BaseAbi):
    mnemonic: str
    abi_count: int

class StopAbi(NopAbi):
    mnemonic: str

class MovAbi(NopAbi):
    mnemonic: str

class MoviAbi(NopAbi):
    mnemonic: str

class DbgAbi(NopAbi):
    mnemonic: str

class SwiAbi(NopAbi):
    mnemonic: str

class SwAbi(NopAbi):
    mnemonic: str

class LwAbi(NopAbi):
    mnemonic: str

class AddAbi(NopAbi):
    mnemonic: str
    op_id: int
    op_code: int

class AddiAbi(NopAbi):
    mnemonic: str
    op_id: int
    op_code: int

class SubAbi(AddAbi):
    mnemonic: str
    op_id: int
    op_code: int

class SubiAbi(AddiAbi):
    mnemonic: str
    op_id: int
    op_code: int

class MulAbi(AddAbi):
    mnemonic: str
    op_id: int
    op_code: int

class MuliAbi(AddiAbi):
    mnemonic: str
    op_id: int
    op_code: int

class SllAbi(AddAbi):
    mnemonic: str
    op_id: int
    op_code: int

class SlliAbi(AddiAbi):
    mnemonic: str
    op_id: int
    op_code: int

class SrlAbi(AddAbi):
    mnemonic: str
    op_id: int
    op_code: int

class SrliAbi(AddiAbi):
    mnemonic: str
    op_id: int
    op_code: int

class NotAbi(NopAbi):
    mnemonic: str

class AndAbi(AddAbi):
    mnemonic: str
    op_id: int
    op_code: int

class AndiAbi(AddiAbi):
    mnemonic: str
    op_id: int
    op_code: int

class OrAbi(AddAbi):
    mnemonic: str
    op_id: int
    op_code: int

class OriAbi(AddiAbi):
    mnemonic: str
    op_id: int
    op_code: int

class XorAbi(AddAbi):
    mnemonic: str
    op_id: int
    op_code: int

class XoriAbi(AddiAbi):
    mnemonic: str
    op_id: int
    op_code: int

class EqAbi(AddAbi):
    mnemonic: str
    op_id: int
    op_code: int

class EqiAbi(AddiAbi):
    mnemonic: str
    op_id: int
    op_code: int

class SltuAbi(AddAbi):
    mnemonic: str
    op_id: int
    op_code: int

class SltiuAbi(AddiAbi):
    mnemonic: str
    op_id: int
    op_code: int

class JalAbi(NopAbi):
    mnemonic: str

class JaliAbi(NopAbi):
    mnemonic: str
    bytes_fmt: str

class JrAbi(JalAbi):
    mnemonic: str
    abi_count: int

class JAbi(JaliAbi):
    mnemonic: str
    abi_count: int

class BltAbi(NopAbi):
    mnemonic: str
    op_id: int

class BltiAbi(NopAbi):
    mnemonic: str
    bytes_fmt: str
    op_id: int

class BeqAbi(BltAbi):
    mnemonic: str
    op_id: int

class BeqiAbi(BltiAbi):
    mnemonic: str
    op_id: int

class BnqiAbi(BltiAbi):
    mnemonic: str
    op_id: int

class JeqAbi(NopAbi):
    mnemonic: str

class JeqiAbi(NopAbi):
    mnemonic: str
    bytes_fmt: str

class JjAbi(JeqAbi):
    mnemonic: str
    abi_count: int

class JjiAbi(JaliAbi):
    mnemonic: str
    abi_count: int

class CseAbi(NopAbi):
    mnemonic: str

class CseiAbi(NopAbi):
    mnemonic: str
    bytes_fmt: str

class JswAbi(NopAbi):
    mnemonic: str

class WtgAbi(NopAbi):
    mnemonic: str

class WitAbi(NopAbi):
    mnemonic: str

class WitiAbi(NopAbi):
    mnemonic: str

class WntAbi(NopAbi):
    mnemonic: str

class LopAbi(NopAbi):
    mnemonic: str
    loop_reg: int

class LopiAbi(NopAbi):
    mnemonic: str
    bytes_fmt: str
    loop_reg: int

class LopdAbi(LopAbi):
    mnemonic: str
    loop_reg: int

class LopidAbi(LopiAbi):
    mnemonic: str
    loop_reg: int

class LoptAbi(LopAbi):
    mnemonic: str
    loop_reg: int

class LopitAbi(LopiAbi):
    mnemonic: str
    loop_reg: int

class LopqAbi(LopAbi):
    mnemonic: str
    loop_reg: int

class LopiqAbi(LopiAbi):
    mnemonic: str
    loop_reg: int

class JmovAbi(NopAbi):
    mnemonic: str

class ElwAbi(NopAbi):
    mnemonic: str

class EclrAbi(NopAbi):
    mnemonic: str

class NlwAbi(NopAbi):
    mnemonic: str

class NswAbi(NopAbi):
    mnemonic: str

class WjrAbi(NopAbi):
    mnemonic: str

class CapSetAbi(NopAbi):
    mnemonic: str
    abi_count: int
    bytes_fmt: str
    enable_judg: int

class CapAbi(NopAbi):
    mnemonic: str
    abi_count: int
    enable_judg: int

class CapiAbi(NopAbi):
    mnemonic: str
    bytes_fmt: str
    enable_judg: int

class Capi16Abi(NopAbi):
    mnemonic: str
    bytes_fmt: str
    enable_judg: int

class CapjAbi(CapAbi):
    mnemonic: str
    enable_judg: int

class CapijAbi(CapiAbi):
    mnemonic: str
    enable_judg: int

class PthAbi(NopAbi):
    mnemonic: str
    abi_count: int
    bytes_fmt: str

class ProtAbi(NopAbi):
    mnemonic: str
    abi_count: int
    bytes_fmt: str

class FmsAbi(NopAbi):
    mnemonic: str
    op_id: int

class FmsiAbi(NopAbi):
    mnemonic: str
    abi_count: int
    bytes_fmt: str
    op_id: int

class FmaAbi(FmsAbi):
    mnemonic: str
    op_id: int

class FmaiAbi(FmsiAbi):
    mnemonic: str
    op_id: int

class PlyAbi(NopAbi):
    mnemonic: str

class PlyiAbi(NopAbi):
    mnemonic: str
    abi_count: int
    bytes_fmt: str
    op_id: int

class PlyicAbi(PlyiAbi):
    mnemonic: str
    op_id: int

class PlyiDDRAbi(NopAbi):
    mnemonic: str
    abi_count: int
    bytes_fmt: str
    op_id: int

class LodiDDRAbi(PlyiDDRAbi):
    mnemonic: str
    op_id: int

class FrstAbi(NopAbi):
    mnemonic: str

class DrstAbi(NopAbi):
    mnemonic: str
    bytes_fmt: str

class GtsiAbi(NopAbi):
    mnemonic: str
    abi_count: int
    bytes_fmt: str
    op_id: int
    long_id: int

class GtgAbi(NopAbi):
    mnemonic: str
    bytes_fmt: str
    op_id: int

class CtenAbi(NopAbi):
    mnemonic: str
    bytes_fmt: str

class CtdisAbi(NopAbi):
    mnemonic: str
    bytes_fmt: str

class CtrdAbi(NopAbi):
    mnemonic: str
    bytes_fmt: str

class CtstoAbi(NopAbi):
    mnemonic: str
    bytes_fmt: str
