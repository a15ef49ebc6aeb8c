"""The command-queue assembler given objects that run Python code inside its conversions and look-ups.

Every case must end in a clean Python exception or a correct result (never
a crash, never stale memory), and a refused call must leave the assembler as
it was.
"""
import numpy as np
import pytest

from velmora.compiler import cmdforge as cf


@pytest.fixture
def config():
    saved = dict(cf.global_config)
    yield cf.global_config
    cf.global_config.clear()
    cf.global_config.update(saved)


class ShrinksList:
    """An integer whose __index__ cuts the list it sits in down to one item."""

    def __init__(self, target):
        self.target = target

    def __index__(self):
        del self.target[1:]
        return 0


class GrowsList:
    """An integer whose __index__ appends to the list it sits in."""

    def __init__(self, target):
        self.target = target

    def __index__(self):
        self.target.extend(range(100))
        return 0


# ---------------------------------------------------------------- slot lists


@pytest.mark.parametrize("pack,slots", [(cf.KVXCommand.list2bytes, 9), (cf.QInsCapture.list2bytes, 8),
                                        (cf.QInsWait.list2bytes, 9)])
@pytest.mark.parametrize("hostile", [ShrinksList, GrowsList])
def test_slot_list_changed_by_a_value_packs_the_list_as_given(pack, slots, hostile):
    # The values are those of the list when it was handed over: the huge
    # second value is reported, whatever the first one's __index__ did.
    values = [0] * slots
    values[0] = hostile(values)
    values[1:] = [10**30 + i for i in range(1, slots)]
    with pytest.raises(Exception) as err:
        pack(values)
    assert type(err.value).__name__ == "error"
    assert str(10**30 + 1) in str(err.value)


@pytest.mark.parametrize("pack,slots", [(cf.KVXCommand.list2bytes, 9), (cf.QInsCapture.list2bytes, 8)])
def test_slot_list_shrunk_by_a_value_still_packs_what_was_given(pack, slots):
    values = [0] * slots
    values[0] = ShrinksList(values)
    values[1:] = [1] * (slots - 1)
    assert pack(values) == pack([0] + [1] * (slots - 1))
    assert len(values) == 1


# ---------------------------------------------------------------- assemble


class MutatingCache(dict):
    """An envelope table whose n-th look-up of one channel changes another channel's image.

    assemble() looks every image up twice (to reserve room, then to copy), so
    the second look-up of the last channel acts after the others were measured.
    """

    def __init__(self, base, change, trigger, on_call=2):
        super().__init__(base)
        self.change, self.trigger, self.calls_left = change, trigger, on_call

    def __getitem__(self, key):
        if key == self.trigger:
            self.calls_left -= 1
            if self.calls_left == 0:
                self.change(self)
        return dict.__getitem__(self, key)


def shrink_3(table):
    dict.__getitem__(table, 3).resize(8, refcheck=False)


def rewrite_3(table):
    dict.__getitem__(table, 3)[16:20] = 7


@pytest.mark.parametrize("on_call", [1, 2])
def test_envelope_image_shrunk_during_assemble_is_refused(on_call):
    a = cf.Assembler()
    a.set_chnl_cmdq(3, [cf.QInsEnvelop("e", np.full(40, 0.5))])
    a.envelop_cache = MutatingCache(a.envelop_cache, shrink_3, trigger=8, on_call=on_call)
    with pytest.raises(ValueError):
        a.assemble()


@pytest.mark.parametrize("on_call", [1, 2])
def test_envelope_image_rewritten_during_assemble_is_copied_as_it_is_now(on_call):
    a = cf.Assembler()
    a.envelop_cache = MutatingCache(a.envelop_cache, rewrite_3, trigger=8, on_call=on_call)
    envs, _, _ = a.assemble()
    assert list(envs[1][0][14:22]) == [0, 0, 7, 7, 7, 7, 0, 0]
    assert envs[1].shape == (6, 102400)


class ShrinkingKey(int):
    """A channel number whose n-th hash shrinks a given image."""

    def __new__(cls, value, victim=None, on_call=0):
        self = super().__new__(cls, value)
        self.victim, self.calls_left = victim, on_call
        return self

    def __hash__(self):
        self.calls_left -= 1
        if self.calls_left == 0:
            self.victim[0].resize(8, refcheck=False)
        return int.__hash__(self)

    def __eq__(self, other):
        return int(self) == other


@pytest.mark.parametrize("on_call", [1, 2, 3])
def test_channel_key_shrinking_an_image_during_assemble_is_refused(on_call):
    # assemble() hashes the channel to reserve room, to pack its drive row
    # and to copy its image.
    victim = []
    k4 = ShrinkingKey(4, victim)
    a = cf.Assembler({1: [ShrinkingKey(3), k4]})
    a.set_chnl_cmdq(3, [cf.QInsEnvelop("e", np.full(40, 0.5))])
    victim.append(a.envelop_cache[3])
    k4.calls_left = on_call
    with pytest.raises(ValueError):
        a.assemble()
    assert a.envelop_cache[3].size == 8


# ---------------------------------------------------------------- envelope alignment


@pytest.mark.parametrize("step,nbytes", [(-2**63, 100), (-2**63, 0), (2**63 - 1, 2**63 - 1), (-1, -2**63),
                                         (2**62, 2**62 + 1), (-2**63, -2**63)])
def test_alignment_at_the_ends_of_the_integer_range(config, step, nbytes):
    cf.orv_config("envelope_step", step)
    assert cf._align_envelope_step(nbytes) == int((nbytes + step - 1) // step * step)


def test_intake_with_an_extreme_step_is_refused_cleanly(config):
    a = cf.Assembler()
    cf.orv_config("envelope_step", -2**63)
    with pytest.raises(ValueError):
        a.set_chnl_cmdq(3, [cf.QInsEnvelop("e", np.full(40, 0.5))])
    assert a.drive_cmdq[3] == []
