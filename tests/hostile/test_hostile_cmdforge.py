"""The command-queue assembler given objects that run Python code inside its conversions and look-ups.

Every case must end in a clean Python exception or a correct result (never
a crash, never stale memory), and a refused call must leave the assembler as
it was.
"""

import numpy as np
import pytest

from velmora.compiler import cmdforge as cf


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

    assemble() looks every image up once, to measure and copy it, so the
    look-up of the last channel acts after the others were measured.
    """

    def __init__(self, base, change, trigger, on_call=1):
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


@pytest.mark.parametrize("on_call", [1])
def test_envelope_image_shrunk_during_assemble_is_refused(on_call):
    a = cf.Assembler()
    a.set_chnl_cmdq(3, [cf.QInsEnvelop("e", np.full(40, 0.5))])
    a.envelop_cache = MutatingCache(a.envelop_cache, shrink_3, trigger=8, on_call=on_call)
    with pytest.raises(ValueError):
        a.assemble()


@pytest.mark.parametrize("on_call", [1])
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


@pytest.mark.parametrize("on_call", [1, 2])
def test_channel_key_shrinking_an_image_during_assemble_is_refused(on_call):
    # assemble() hashes the channel to pack its drive row and to copy its
    # image.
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


# ---------------------------------------------------------------- intake: all or nothing


class RefusingTable(dict):
    """An Assembler table that refuses to store anything."""

    def __setitem__(self, key, value):
        raise RuntimeError("table refuses " + repr(key))


INTAKE_TABLES = ["capture_count", "capture_points", "raw_cmdq", "envelop_symbol", "frame_symbol", "drive_cmdq",
                 "probe_cmdq", "drive_symbol", "probe_symbol"]


def intake_state(a, envelopes):
    tables = {f: dict(getattr(a, f)) for f in INTAKE_TABLES}
    contents = {f: {k: list(v) if isinstance(v, list) else dict(v) for k, v in t.items()}
                for f, t in tables.items()}
    return tables, contents, a.envelop_cache[3].copy(), [e.envelop_slice for e in envelopes]


def assert_same_state(a, before, envelopes):
    tables, contents, memory, slices = before
    for f, t in tables.items():
        now = dict(getattr(a, f))
        assert list(now) == list(t), f
        assert all(now[k] is t[k] for k in t), f
        assert all((list(v) if isinstance(v, list) else dict(v)) == contents[f][k] for k, v in now.items()), f
    assert np.array_equal(a.envelop_cache[3], memory)
    assert [e.envelop_slice for e in envelopes] == slices


@pytest.mark.parametrize("table", INTAKE_TABLES)
def test_intake_whose_write_is_refused_puts_back_what_it_wrote(table):
    a = cf.Assembler()
    e1, e2 = cf.QInsEnvelop("e1", np.full(40, 0.5)), cf.QInsEnvelop("e2", np.full(90, -0.25))
    a.set_chnl_cmdq(3, [e1, cf.QInsFrame("f", 1e6), cf.QInsCapture("c", 1e-7),
                        cf.QInsPlayWave("p", "f", "e1", 0.5, 0.0, 0.0)])
    setattr(a, table, RefusingTable(getattr(a, table)))
    second = [e2, e1, cf.QInsFrame("g", 2e6), cf.QInsWaitTrig("w"), cf.QInsCapture("c2", 2e-7),
              cf.QInsPlayWave("q", "g", "e2", 0.5, 0.0, 0.0)]
    before = intake_state(a, [e1, e2])
    with pytest.raises(RuntimeError, match="table refuses"):
        a.set_chnl_cmdq(3, second)
    assert_same_state(a, before, [e1, e2])


class Shrinking(cf.QInsWait):
    """A record whose duration, when read, empties the list it was handed over in."""

    victim = None

    @property
    def overhead(self):
        if Shrinking.victim is not None:
            Shrinking.victim.clear()
        return 4e-9


def test_list_emptied_during_intake_is_taken_as_it_was_handed_over():
    lst = [Shrinking("s"), cf.QInsWait("w"), cf.QInsCapture("c", 1.6e-7), cf.QInsEnd("e")]
    Shrinking.victim = lst
    try:
        a = cf.Assembler({1: [2]})
        a.set_chnl_cmdq(2, lst)
    finally:
        Shrinking.victim = None
    assert lst == []
    assert [r.tag for r in a.drive_cmdq[2]] == ["s", "w", "c", "e"]
    assert a.probe_count(1) == 1


class RaisingLookup(dict):
    """A table whose look-up fails with an error other than a missing key."""

    def __getitem__(self, key):
        raise ZeroDivisionError("look-up refused")


@pytest.mark.parametrize("table", ["frame_symbol", "envelop_symbol", "da_delay", "capture_count"])
def test_table_whose_lookup_fails_stops_the_intake_cleanly(table):
    a = cf.Assembler()
    a.set_chnl_cmdq(3, [cf.QInsWait("w")])
    drive = a.drive_cmdq[3]
    setattr(a, table, RaisingLookup(getattr(a, table)))
    with pytest.raises(ZeroDivisionError):
        a.set_chnl_cmdq(3, [cf.QInsFrame("f", 1e6), cf.QInsIncPhase("i", 0.5, "f")])
    assert a.drive_cmdq[3] is drive


class TalliesAsTuple(cf.Assembler):
    """Tallies that are not lists: the split appends through the protocol or fails cleanly."""

    def _clear_drive_cache(self, drive_ch):
        self.capture_count[self.drive2probe[drive_ch]] = ()
        self.capture_points[self.drive2probe[drive_ch]] = ()


def test_tallies_replaced_by_immutable_sequences_fail_cleanly():
    a = TalliesAsTuple({1: [2]})
    with pytest.raises(AttributeError):
        a.set_chnl_cmdq(2, [cf.QInsCapture("c", 1.6e-7)])
    assert a.capture_count[1] == [] and a.drive_cmdq[2] == []


# ------------------------------------------- queues described while packed


class KeyRunningCode:
    """A table key whose hash is that of the key a word looks up: that look-up runs this key's __eq__."""

    def __init__(self, name, action):
        self.name, self.action, self.armed = name, action, False

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        if self.armed:
            self.armed = False  # once
            self.action()
        return False


def movs(n):
    return [cf.QInsMov(f"m{i}", 1, i) for i in range(n)]


def with_hostile_table(rec, action):
    table = dict(rec.type2head)
    head = table.pop("=")
    key = KeyRunningCode("=", action)
    table[key] = None  # found before "=" when "=" is looked up
    table["="] = head
    rec.type2head = table
    return key


def queue_words(queue):
    raw = b"".join(bytes(r) for r in queue)
    return np.frombuffer(raw, dtype=np.uint32)


@pytest.mark.parametrize("action", ["empty the list", "grow the list", "replace later records", "drop the records",
                                    "change earlier records", "assemble again", "new queue list"])
@pytest.mark.parametrize("intake", [False, True])
def test_queue_changed_by_code_run_while_it_is_described(action, intake):
    a = cf.Assembler({1: [3]})
    recs = movs(40)
    holder = {}

    def act():
        q = holder.get("queue", recs)
        if action == "empty the list":
            del q[:]
        elif action == "grow the list":
            q.extend(movs(50))
        elif action == "replace later records":
            q[30:] = [cf.QInsMov("x", 2, 7)] * 10
        elif action == "drop the records":
            for r in q[25:]:
                r.__dict__.clear()
            del recs[:]
        elif action == "change earlier records":
            for r in q[:20]:
                r.value = 99
            q[5].type2head = {"=": 0x33}
        elif action == "assemble again":
            a.assemble()
        else:
            a.drive_cmdq[3] = [cf.QInsWait("w")]

    key = with_hostile_table(recs[20], act)
    key.armed = intake  # the intake describes its copies, which share the table, as it makes them
    holder["queue"] = a.extract_envelop(3, recs)[1] if intake else list(recs)
    key.armed = True
    a.drive_cmdq[3] = holder["queue"]
    try:
        _, drive, _ = a.assemble()
    except AttributeError:
        assert action == "drop the records"
        return
    finally:
        key.armed = False  # the byte forms below look the table up too
    # packed record by record: what was packed before a change stays as it was read
    if action not in ("empty the list", "change earlier records"):
        # the queue is looked up before it is packed: a list put in its place meanwhile shows next time
        q = holder["queue"] if action == "new queue list" else a.drive_cmdq[3]
        np.testing.assert_array_equal(drive[1][0][:len(q) * 8], queue_words(q))
        assert not drive[1][0][len(q) * 8:].any()
    _, drive, _ = a.assemble()
    np.testing.assert_array_equal(drive[1][0][:len(a.drive_cmdq[3]) * 8], queue_words(a.drive_cmdq[3]))
