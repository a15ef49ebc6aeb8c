"""IRBase, GenTagMixin and the binding mechanism every IR class shares."""
import abc
import copy
import gc
import re
import weakref

import pytest

from velmora.orvix import _ir
from velmora import _testhooks as hooks
from velmora.orvix._ir import IRBase, IRFrame, PreIR, GenTagMixin, JumpImmIR

TAG = re.compile(r"[0-9a-f]{10}")


class Kernel:
    """Test double of a kernel: the two attributes the IR reads."""

    def __init__(self):
        self.compile_params = {"trig_align_time": 11, "ddr_play_bwidth": 2, "da_srate": 8e9, "ad_srate": 8e9,
                               "base_clock": 3.2e-8, "target_chnl_type": "da"}
        self.instr_target_map = {}
        self.instruction_list = []


def test_bases_and_mro():
    assert IRBase.__bases__ == (GenTagMixin, abc.ABC)
    assert IRFrame.__bases__ == (PreIR,)
    mro = IRFrame.__mro__
    assert mro.index(IRFrame) < mro.index(PreIR) < mro.index(IRBase) < mro.index(GenTagMixin) < mro.index(abc.ABC)
    f = IRFrame(0, 0, 0)
    assert isinstance(f, (PreIR)) and isinstance(f, IRBase) and isinstance(f, abc.ABC)
    assert not isinstance(f, _ir.FixIR)


def test_irbase_is_abstract_and_categories_are_not():
    import inspect
    with pytest.raises(TypeError):
        IRBase()
    assert isinstance(PreIR(), PreIR)
    assert inspect.isabstract(IRBase) and not inspect.isabstract(PreIR)
    assert IRBase.__abstractmethods__ == {"_check_attr", "_pack_cmd", "overhead", "wait_time"}


def test_fields_at_construction():
    k = Kernel()
    f = PreIR(kernel=k, line=42, whatever=1)
    assert list(vars(f)) == ["tag", "real_wait_time", "line", "kernel", "index_map"]
    assert TAG.fullmatch(f.tag)
    assert f.real_wait_time == 0 and f.line == 0 and f.kernel is k and f.index_map == {}
    g = PreIR()
    assert g.kernel is None
    assert g.index_map is not f.index_map
    assert g.tag != f.tag


def test_positional_argument_to_a_category_is_refused():
    with pytest.raises(TypeError):
        PreIR(1)


def test_generate_tag_is_fresh_on_every_read():
    f = PreIR()
    tag = f.tag
    a, b = f.generate_tag, f.generate_tag
    assert TAG.fullmatch(a) and TAG.fullmatch(b) and a != b
    assert f.tag == tag


def test_a_subclass_drawing_its_own_tags():
    class Counted(PreIR):
        n = 0

        @property
        def generate_tag(self):
            Counted.n += 1
            return f"t{Counted.n}"

    assert Counted().tag == "t1" and Counted().tag == "t2"


def test_tags_never_repeat_within_the_process():
    tags = {PreIR().tag for _ in range(20000)}
    assert len(tags) == 20000


def test_any_value_in_any_field_and_new_attributes():
    f = IRFrame(0, 0, 0)
    f.tag = 12
    f.kernel = "not a kernel"
    f.real_wait_time = 2.5
    f.envelop_slice = slice(1, 2)
    assert (f.tag, f.kernel, f.real_wait_time, f.envelop_slice) == (12, "not a kernel", 2.5, slice(1, 2))
    assert str(f) == "fmsi 0b00000000000000000000000000000001 0 0"
    with pytest.raises(TypeError):  # the tag is used by the representation
        repr(f)


def test_text_contract_repr_format_len():
    f = IRFrame(0, 0, 0)
    text = "fmsi 0b00000000000000000000000000000001 0 0"
    assert str(f) == text
    assert repr(f) == f"<IRFrame: {f.tag}>: {text}"
    assert format(f, "") == text
    assert format(f, "<60") == text + " " * (60 - len(text))
    assert format(f, ">5") == text
    assert f"{f:^50}" == text.center(50)
    assert len(f) == len(text)
    with pytest.raises(ValueError):
        format(f, "d")


def test_empty_text_has_length_zero_and_is_false():
    p = PreIR()
    assert str(p) == "" and len(p) == 0 and not p
    assert repr(p) == f"<PreIR: {p.tag}>: "
    assert "__bool__" not in dir(type(p))


def test_identity_equality_and_hashing():
    a, b = IRFrame(0, 0, 0), IRFrame(0, 0, 0)
    assert a == a and a != b
    d = {a: 1, b: 2}
    assert d[a] == 1 and d[b] == 2


def test_copy_keeps_every_field_shallowly():
    k = Kernel()
    f = IRFrame(1e8, 1.0, 3, kernel=k)
    f.extra = [1]
    g = copy.copy(f)
    assert type(g) is IRFrame and g is not f
    assert vars(g) == vars(f)
    assert g.kernel is k and g.index_map is f.index_map and g.extra is f.extra
    assert str(g) == str(f)
    g.idx = 4
    assert f.idx == 3


def test_copy_of_a_python_subclass():
    class Mine(IRFrame):
        pass

    f = Mine(0, 0, 1)
    f.note = "n"
    g = copy.copy(f)
    assert type(g) is Mine and vars(g) == vars(f) and str(g) == str(f)


def test_copy_of_a_python_subclass_with_slots():
    class Slotted(IRFrame):
        __slots__ = ("note", "unset")

    f = Slotted(0, 0, 1)
    f.note = ["n"]
    g = copy.copy(f)
    assert g.note is f.note and not hasattr(g, "unset") and vars(g) == vars(f)


class NonStrText(PreIR):
    def _pack_cmd(self):
        return 5


@pytest.mark.parametrize("call, message", [
    (lambda: format(PreIR(), None), "format() argument 2 must be str, not None"),
    (lambda: PreIR().__format__(5), "format() argument 2 must be str, not int"),
    (lambda: PreIR().__format__(b"<5"), "format() argument 2 must be str, not bytes"),
    (lambda: str(NonStrText()), "__str__ returned non-string (type int)"),
    (lambda: repr(NonStrText()), "__str__ returned non-string (type int)"),
    (lambda: len(NonStrText()), "__str__ returned non-string (type int)"),
    (lambda: format(NonStrText(), ""), "__str__ returned non-string (type int)"),
])
def test_text_conversion_type_errors(call, message):
    with pytest.raises(TypeError) as got:
        call()
    assert str(got.value) == message


class OwnText(IRFrame):
    def _pack_cmd(self):
        return "own " + str(self.idx)


def test_subclass_pack_cmd_changes_every_text():
    f = OwnText(0, 0, 5)
    assert str(f) == "own 5"
    assert repr(f) == f"<OwnText: {f.tag}>: own 5"
    assert len(f) == 5 and format(f, ">6") == " own 5"
    assert hooks.texts([f, IRFrame(0, 0, 0)]) == ["own 5", "fmsi 0b00000000000000000000000000000001 0 0"]


def test_check_attr_runs_before_pack_cmd_and_errors_propagate():
    calls = []

    class Checked(PreIR):
        def _check_attr(self):
            calls.append("check")
            self.ready = True

        def _pack_cmd(self):
            calls.append("pack")
            return "ok" if self.ready else "no"

    c = Checked()
    assert str(c) == "ok" and calls == ["check", "pack"]
    str(c)
    assert calls == ["check", "pack"] * 2  # never cached

    class Refuses(PreIR):
        def _check_attr(self):
            raise ValueError("refused")

    r = Refuses()
    for op in (str, repr, len, lambda o: format(o, ""), bool):
        with pytest.raises(ValueError, match="refused"):
            op(r)


def test_monkeypatching_a_class_takes_effect_and_can_be_undone():
    f = IRFrame(0, 0, 0)
    before = str(f)
    original = IRFrame.__dict__["_pack_cmd"]
    IRFrame._pack_cmd = lambda self: "patched"
    try:
        assert str(f) == "patched" and hooks.texts([f]) == ["patched"]
    finally:
        IRFrame._pack_cmd = original
    assert str(f) == before and hooks.texts([f]) == [before]
    # Without a _pack_cmd of its own the class takes its category's, as in Python.
    del IRFrame._pack_cmd
    try:
        assert str(f) == "" and hooks.texts([f]) == [""]
    finally:
        IRFrame._pack_cmd = original
    assert str(f) == before


def test_subclass_overriding_timing_properties_is_seen_by_cpp_passes():
    class Slow(IRFrame):
        @property
        def wait_time(self):
            return 50

    class Big(_ir.FixIR):
        overhead = property(lambda self: 7)

    a, b = Slow(0, 0, 0), Big()
    hooks.scan([a, b])
    assert a.real_wait_time == 50 - 7 and b.real_wait_time == 0


def test_python_subclass_of_irbase_must_define_the_four_members():
    class Half(IRBase):
        def _pack_cmd(self):
            return "x"

    with pytest.raises(TypeError):
        Half()

    class Full(Half):
        def _check_attr(self):
            pass

        overhead = property(lambda self: 3)
        wait_time = property(lambda self: 4)

    f = Full(kernel="k")
    assert str(f) == "x" and f.overhead == 3 and f.kernel == "k" and TAG.fullmatch(f.tag)


def test_python_class_mixing_two_ir_instruction_classes_is_refused_clearly():
    class Both(_ir.IRNop, _ir.IRStop):
        pass

    with pytest.raises(TypeError, match="not two IR instruction classes"):
        Both()


def test_subclass_must_call_super_init():
    class Forgot(IRFrame):
        def __init__(self):
            pass

    with pytest.raises(TypeError):
        Forgot()

    class Calls(IRFrame):
        def __init__(self, idx):
            super().__init__(0, 0, idx)
            self.mine = True

    c = Calls(2)
    assert c.idx == 2 and c.mine and c.real_wait_time == 6


def test_read_only_timing_properties():
    f = IRFrame(0, 0, 0)
    with pytest.raises(AttributeError):
        f.wait_time = 3
    with pytest.raises(AttributeError):
        f.overhead = 3


def test_uninitialised_object_raises_instead_of_crashing():
    f = IRFrame.__new__(IRFrame)
    for op in (str, repr, len, lambda o: o.overhead, lambda o: o._pack_cmd()):
        with pytest.raises(TypeError):
            op(f)


def test_kernel_instruction_list_cycles_are_collected():
    gc.collect()
    refs = []
    for _ in range(1000):
        k = Kernel()
        ir = IRFrame(0, 0, 0, kernel=k)
        k.instruction_list.append(ir)
        k.instruction_list.append(copy.copy(ir))
        refs.append(weakref.ref(k))
    del k, ir
    gc.collect()
    assert not any(r() is not None for r in refs)


def _rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def _compile_like(n):
    for _ in range(n):
        k = Kernel()
        for j in range(8):
            ir = IRFrame(1e8, 0.5, j, kernel=k)
            ir.index_map = k.instr_target_map
            k.instruction_list.append(ir)
        u = _ir.UnfixIR(kernel=k)
        u.fetch_ir(k.instruction_list[0])
        k.instruction_list.append(u)
        k.instruction_list.append(copy.copy(u))
        j = JumpImmIR(kernel=k)
        j.target = u
        k.instr_target_map[u.tag] = 3
        str(j)
        k.instruction_list.append(j)


def _under_asan():
    with open("/proc/self/maps") as f:
        return "libasan" in f.read()


@pytest.mark.skipif(_under_asan(), reason="the address sanitizer keeps freed memory in quarantine")
def test_ten_thousand_compiles_of_cycles_do_not_grow_memory():
    _compile_like(2000)
    gc.collect()
    before = _rss_kib()
    _compile_like(10000)
    gc.collect()
    after = _rss_kib()
    # 10,000 leaked kernels of 11 objects each would be well above 10 MiB.
    assert after - before < 4096, (before, after)


class _UserPre(_ir.PreIR):
    pass


class _OtherUserPre(_ir.PreIR):
    pass


class _UserFix(_ir.FixIR):
    pass


@pytest.mark.parametrize("make, new_class, allowed", [
    # the C++ object inside was made for one bound class: no other bound class may take it over
    (lambda: _ir.IRFrame(1e8, 0, 3), _ir.JumpImmIR, False),
    (lambda: _ir.PreIR(), _ir.IREnvelope, False),
    (lambda: _ir.JumpImmIR(), _ir.IRFrame, False),
    (lambda: _ir.PreIR(), _ir.FixIR, False),
    (lambda: _UserFix(), _UserPre, False),
    (lambda: _ir.PreIR(), int, False),
    # subclasses of one bound class may swap
    (lambda: _UserPre(), _OtherUserPre, True),
])
def test_class_assignment_keeps_the_cpp_object_of_the_class(make, new_class, allowed):
    obj = make()
    text = str(obj)
    if allowed:
        obj.__class__ = new_class
        assert type(obj) is new_class and obj.__class__ is new_class and str(obj) == text
    else:
        with pytest.raises(TypeError, match="__class__ assignment"):
            obj.__class__ = new_class
        assert obj.__class__ is type(obj) and str(obj) == text


def test_classes_made_at_run_time_are_freed():
    scan = hooks.scan

    refs = []
    for i in range(2000):
        cls = type(f"Frame{i}", (IRFrame,), {"_pack_cmd": lambda self: "x"})
        obj = cls(0, 0, 1)
        assert str(obj) == "x" and len(obj) == 1
        scan([obj, IRFrame(0, 0, 1)])
        refs.append(weakref.ref(cls))
        del cls, obj
    gc.collect()
    assert sum(r() is not None for r in refs) == 0
    # the cache forgot them: new classes at reused addresses behave as their own
    for i in range(200):
        cls = type(f"Other{i}", (IRFrame,), {"overhead": property(lambda self: 99)})
        assert cls(0, 0, 1).overhead == 99
        assert str(type(f"Plain{i}", (IRFrame,), {})(0, 0, 1)).startswith("fmsi")
