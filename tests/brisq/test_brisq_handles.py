"""Frame, envelope and signal handles: construction, records under a fixed tag, products."""
import re

import numpy as np
import pytest

from velmora.compiler import brisq as bq


@pytest.fixture
def q():
    return bq.InsChannel()


def test_frame_keeps_its_tag_across_frequency_changes(q):
    f = bq.Frame(q, 2.9, 100)
    assert re.fullmatch(r"[0-9a-f]{10}", f.tag)
    assert f.freq == 100.0 and type(f.freq) is float
    first = f.format()
    assert f.format() is first
    assert first == bq.QInsFrame(f.tag, 100.0) and first.tag == f.tag
    f.freq = 100
    assert f.freq == 100 and type(f.freq) is int
    second = f.format()
    assert second is not first and second.tag == f.tag and second.freq == 100
    assert first.freq == 100.0  # a list compiled before keeps the old record
    assert f.instruction is q


def test_envelope_content_makes_a_new_record(q):
    a, b = np.zeros(4), np.ones(4)
    e = bq.Envelope(q, 0, a)
    first = e.format()
    assert first.envelop is a and first.tag == e.tag
    e.content = b
    assert e.content is b and e.format().envelop is b and e.format().tag == e.tag
    assert e.format() is not first


@pytest.mark.parametrize("cls,extra", [(bq.Frame, (1e8,)), (bq.Envelope, (np.zeros(2),))])
@pytest.mark.parametrize("bad", ["2", None, [1]])
def test_index_argument_must_be_a_number(q, cls, extra, bad):
    with pytest.raises(TypeError, match="ins_id"):
        cls(q, bad, *extra)


def test_index_conversion_errors_propagate(q):
    with pytest.raises(ValueError):
        bq.Frame(q, float("nan"), 1.0)
    with pytest.raises(TypeError):
        bq.Frame(q, 0, "1e8")  # the frequency goes through float(), not text parsing


@pytest.mark.parametrize("cls", [bq.Wave, bq.Signal])
def test_wave_and_signal_take_exactly_a_dict(q, cls):
    w = cls(q, {})
    assert w.instruction is q
    if cls is bq.Signal:
        assert w.frame is None and w.envelope is None
    class D(dict):
        pass
    for bad in (0, None, D()):
        with pytest.raises(TypeError, match="ins_id.*dict"):
            cls(q, bad)


def test_products_pair_the_handles():
    q = bq.InsChannel([1e8], [np.zeros(32)])
    f, e = q.f_set[0], q.e_set[0]
    s1, s2 = f * e, e * f
    for s in (s1, s2):
        assert type(s) is bq.Signal and s.frame is f and s.envelope is e and s.instruction is q
    assert s1 is not s2 and (f * e) is not s1
    # with a signal, only the other kind's part is taken
    f2 = q.ins_frame(2e8)
    assert (f2 * s1).frame is f2 and (f2 * s1).envelope is e
    e2 = q.ins_envelope(np.ones(32))
    assert (e2 * s1).frame is f and (e2 * s1).envelope is e2


def test_product_refusals():
    a = bq.InsChannel([1e8], [np.zeros(32)])
    b = bq.InsChannel([1e8], [np.zeros(32)])
    fa, ea, fb, eb = a.f_set[0], a.e_set[0], b.f_set[0], b.e_set[0]
    with pytest.raises(ValueError) as info:
        fa * fa
    assert str(info.value) == f"{bq.Frame}不能与{bq.Frame}做乘法运算"
    with pytest.raises(ValueError) as info:
        ea * ea
    assert str(info.value) == f"{bq.Envelope}不能与{bq.Envelope}做乘法运算"
    with pytest.raises(ValueError, match="不能与<class 'int'>做乘法运算"):
        fa * 3
    with pytest.raises(TypeError):
        3 * fa
    with pytest.raises(TypeError):
        (fa * ea) * fa
    with pytest.raises(ValueError) as info:
        fa * eb
    assert str(info.value) == "隶属于的instruction不同，不能直接相乘"
    with pytest.raises(ValueError) as info:
        eb * fa
    assert str(info.value) == "They belong to different instructions and cannot be directly multiplied"


def test_text_form(q):
    f = q.ins_frame(1e8)
    assert repr(f) == f"<{bq.Frame}::{q}>"
    assert repr(bq.Signal(q, {})) == f"<{bq.Signal}::{q}>"


def test_tag_enumeration():
    assert [(m.name, int(m)) for m in bq.Wave.Tag] == [("none", 0), ("frame", 1), ("envelope", 2), ("signal", 3)]


class MyFrame(bq.Frame):
    """A subclass whose frequency property doubles every assignment."""

    @property
    def freq(self):
        return self._freq

    @freq.setter
    def freq(self, value):
        self._freq = value * 2
        self._ins = bq.QInsFrame(tag=self.tag, freq=self._freq)


def test_constructor_assigns_through_the_subclass_property(q):
    f = MyFrame(q, 0, 5)
    assert f.freq == 10.0 and f.format().freq == 10.0


def test_handles_copy_and_pickle():
    import copy
    import pickle
    q = bq.InsChannel([1e8], [np.zeros(32)])
    f = q.f_set[0]
    dup = copy.copy(f)
    assert dup.tag == f.tag and dup.instruction is q and dup.format() is f.format()
    q2 = pickle.loads(pickle.dumps(q))
    assert q2.f_set[0].instruction is q2 and q2.f_set[0].tag == f.tag
    assert q2.f_set[0].format() == f.format()
