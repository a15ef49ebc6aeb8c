"""cmdforge Assembler.assemble keeps the packed words of unchanged records
between calls (from the second packing of a queue on). Whatever changes
between two calls must show in the next one: fields and attributes
reassigned or deleted (by any route), a record's own tables changed in
place, delay boxes, settings, the queue lists and the records' classes.
The fixtures assemble once, so that the first check of a test keeps the
words and the checks after a change meet kept words."""

import copy
import gc
import struct
import weakref

import numpy as np
import pytest

from velmora.compiler import cmdforge as cf

ROW = 81920


def drive_records():
    fr = cf.QInsFrame("f0", 1e8)
    fr.frame_idx = 2
    inc = cf.QInsIncPhase("i0", 0.5, "f0")
    inc.frame_idx = 2
    pw = cf.QInsPlayWave("p0", "f0", "e0", 0.5, 2e8, 1.0)
    pw.frame_idx = 2
    pw.envelop_slice = slice(64, 320, 200)
    jr = cf.QInsJumpWithReg("j1", 3, 9, "f0")
    jr.ins_idx = 4
    jj = cf.QInsJumpWithJudge("j2", 4, 4, "f0")
    jj.ins_idx = 5
    return [fr, inc, pw, cf.QInsPlayZero("z0", 1e-6), cf.QInsMov("m0", 1, 7), cf.QInsMov("m1", 2, 5, "+"),
            cf.QInsResetF("r0", "ALL", "f0"), cf.QInsJump("j0", "f0"), jr, jj, cf.QInsWaitTrig("w0"),
            cf.QInsWait("w1"), cf.QInsEnd("e1")]


def probe_records():
    pj = cf._QInsPJump("pj", "pw")
    pj.ins_idx = 3
    return [cf._QInsPWaitTrig("pw"), cf._QInsPTrigDelay("pd", 8e-8), cf.QInsCapture("c0", 6.4e-8, 1.6e-8),
            cf.QInsCapture("c1", 1.024e-6), pj]


@pytest.fixture
def asm():
    """An assembler of one DA channel whose queues hold every record kind."""
    a = cf.Assembler({1: [3]})
    a.drive_cmdq[3] = drive_records()
    a.probe_cmdq[1] = probe_records()
    a.assemble()
    return a


def expected(a):
    """The arrays as the records' own byte forms give them now."""
    raw = b"".join(bytes(r) for r in a.drive_cmdq[3])
    drive = np.zeros(ROW, dtype=np.uint32)
    drive[:len(raw) // 4] = np.frombuffer(raw, dtype=np.uint32)
    probe = np.frombuffer(b"".join(bytes(r) for r in a.probe_cmdq[1]), dtype=np.int32)
    return drive, probe


def check(a):
    _, drive, probe = a.assemble()
    want_drive, want_probe = expected(a)
    np.testing.assert_array_equal(drive[1][0], want_drive)
    np.testing.assert_array_equal(probe[1], want_probe)
    return drive[1][0].copy(), probe[1].copy()


def drive_word(a, i):
    _, drive, _ = a.assemble()
    return drive[1][0][8 * i:8 * i + 8].tobytes()


def by_tag(queue, tag):
    return next(r for r in queue if r.tag == tag)


# ------------------------------------------------------------ field changes

CHANGES = [
    ("f0", "freq", 2.5e8), ("f0", "frame_idx", 7), ("i0", "phase", -1.0), ("p0", "amp", 0.25),
    ("p0", "attach_freq", 4e8), ("p0", "attach_phase", 3.0), ("p0", "envelop_slice", slice(128, 640, 500)),
    ("p0", "frame_idx", 9), ("z0", "width", 3e-6), ("m0", "reg", 9), ("m0", "value", 123456),
    ("m1", "type", "="), ("r0", "type", "phase"), ("r0", "frame_idx", 1), ("j0", "ins_idx", 11),
    ("j1", "reg", 6), ("j1", "value", 1), ("j2", "mask", 2), ("j2", "value", 70000),
]


@pytest.mark.parametrize("route", ["setattr", "object.__setattr__", "__dict__", "vars().update"])
@pytest.mark.parametrize("tag,name,value", CHANGES)
def test_reassigned_field_packs_its_new_value(asm, tag, name, value, route):
    before, _ = check(asm)
    rec = by_tag(asm.drive_cmdq[3], tag)
    if route == "setattr":
        setattr(rec, name, value)
    elif route == "object.__setattr__":
        object.__setattr__(rec, name, value)
    elif route == "__dict__":
        rec.__dict__[name] = value
    else:
        vars(rec).update({name: value})
    after, _ = check(asm)
    assert not np.array_equal(before, after)


@pytest.mark.parametrize("tag,name,value", [("pd", "delay", 1.6e-7), ("c0", "width", 1.6e-7),
                                            ("c0", "probe_delay", 0), ("c1", "probe_delay", 3.2e-8),
                                            ("pj", "ins_idx", 9)])
def test_reassigned_probe_field_packs_its_new_value(asm, tag, name, value):
    _, before = check(asm)
    setattr(by_tag(asm.probe_cmdq[1], tag), name, value)
    _, after = check(asm)
    assert not np.array_equal(before, after)


def test_new_dict_and_tag_only_changes(asm):
    check(asm)
    rec = by_tag(asm.drive_cmdq[3], "m0")
    rec.__dict__ = dict(rec.__dict__, value=99)
    check(asm)
    rec.tag = "other"  # the tag is not in the word
    check(asm)


def test_value_changed_back_and_forth(asm):
    first, _ = check(asm)
    rec = by_tag(asm.drive_cmdq[3], "f0")
    rec.freq = 3e8
    check(asm)
    rec.freq = 1e8
    again, _ = check(asm)
    np.testing.assert_array_equal(first, again)


@pytest.mark.parametrize("queue,tag,name", [("drive", "j0", "ins_idx"), ("drive", "f0", "freq"),
                                            ("drive", "m0", "type2head"), ("probe", "pj", "ins_idx"),
                                            ("probe", "c0", "ch_flag")])
def test_deleted_attribute_fails_like_bytes(asm, queue, tag, name):
    check(asm)
    rec = by_tag(asm.drive_cmdq[3] if queue == "drive" else asm.probe_cmdq[1], tag)
    delattr(rec, name)
    with pytest.raises(AttributeError):
        bytes(rec)
    with pytest.raises(AttributeError):
        asm.assemble()


@pytest.mark.parametrize("tag,name,value", [("m0", "value", -1), ("m0", "reg", 256), ("j0", "ins_idx", 2**32),
                                            ("p0", "amp", 2.0), ("f0", "frame_idx", 64)])
def test_value_made_unpackable_after_a_first_assemble_fails(asm, tag, name, value):
    check(asm)
    setattr(by_tag(asm.drive_cmdq[3], tag), name, value)
    with pytest.raises(struct.error):
        asm.assemble()


# ------------------------------------------------------------ tables, boxes

def test_own_tables_changed_in_place(asm):
    check(asm)
    by_tag(asm.drive_cmdq[3], "m0").type2head["="] = 0x99
    drive, _ = check(asm)
    assert drive[8 * 4] & 0xFF == 0x99
    by_tag(asm.drive_cmdq[3], "r0").type2head["all"] = 0x77
    drive, _ = check(asm)
    assert drive[8 * 6] & 0xFF == 0x77
    by_tag(asm.probe_cmdq[1], "c1").ch_flag["all"] = 1
    by_tag(asm.probe_cmdq[1], "pd").ch_flag["all"] = 2
    check(asm)
    by_tag(asm.drive_cmdq[3], "m1").type2head.clear()
    with pytest.raises(cf.AssemblyError, match="type can only be one of"):
        asm.assemble()


def test_delay_boxes_are_read_at_every_assemble(asm):
    drive_box, probe_box = cf.QNumber(), cf.QNumber()
    asm.drive_cmdq[3].append(cf.QInsPlayZero("zb", drive_box))
    asm.probe_cmdq[1].insert(1, cf._QInsPTrigDelay("db", probe_box))
    first_d, first_p = check(asm)
    drive_box.value = 1e-6
    probe_box.value = 8e-8
    second_d, second_p = check(asm)
    assert not np.array_equal(first_d, second_d) and not np.array_equal(first_p, second_p)
    assert second_d[8 * 13 + 1] == 250 << 16  # idle count in slot 3 (bytes 6-9)
    probe_box.value = -1.0
    with pytest.raises(struct.error):
        asm.assemble()


@pytest.mark.parametrize("key,value", [("OUTSrate", 4e9), ("play_zero_step", 16), ("envelope_step", 32),
                                       ("capture_step", 8e-9), ("OUTSrate", np.float64(2e9))])
def test_settings_changed_between_assembles(asm, config, key, value):
    before = check(asm)
    cf.orv_config(key, value)
    after = check(asm)
    assert not all(np.array_equal(x, y) for x, y in zip(before, after))


def test_settings_changed_and_restored(asm, config):
    first = check(asm)
    cf.orv_config("max_capture_width", 1e-6)
    with pytest.raises(cf.AssemblyError, match="Wide range"):
        asm.assemble()
    cf.orv_config("max_capture_width", 2.048e-6)
    again = check(asm)
    assert all(np.array_equal(x, y) for x, y in zip(first, again))


# ------------------------------------------------------------ queues, classes

def test_queue_list_changes(asm):
    check(asm)
    q = asm.drive_cmdq[3]
    q.insert(0, cf.QInsMov("m9", 5, 5))
    check(asm)
    q.reverse()
    check(asm)
    del q[3:6]
    check(asm)
    asm.drive_cmdq[3] = list(reversed(q))
    check(asm)
    asm.probe_cmdq[1] = asm.probe_cmdq[1][::-1]
    check(asm)


def test_one_list_in_two_channels_and_two_assemblers():
    shared = drive_records()
    a, b = cf.Assembler({1: [3, 4]}), cf.Assembler({1: [3]})
    a.drive_cmdq[3] = a.drive_cmdq[4] = shared
    b.drive_cmdq[3] = shared
    for _ in range(2):
        a.assemble(), b.assemble()
    shared[0].freq = 3e8
    _, da, _ = a.assemble()
    _, db, _ = b.assemble()
    want = np.frombuffer(b"".join(bytes(r) for r in shared), dtype=np.uint32)
    for row in (da[1][0], da[1][1], db[1][0]):
        np.testing.assert_array_equal(row[:want.size], want)


def test_class_reassigned(asm):
    rec = by_tag(asm.drive_cmdq[3], "j1")
    rec.mask = 2  # unused by a register jump, read by a judgement jump
    check(asm)
    rec.__class__ = cf.QInsJumpWithJudge
    drive, _ = check(asm)
    assert drive[8 * 8] >> 8 & 0xFF == 16
    rec.__class__ = cf.QInsEnd
    drive, _ = check(asm)
    assert drive[8 * 8] == 0xF8


def test_copies_and_records_sharing_values(asm):
    check(asm)
    q = asm.drive_cmdq[3]
    q.extend(copy.copy(r) for r in list(q))
    check(asm)
    q[-1].frame_idx = 5
    q[0].freq = 7e8
    check(asm)


class Freq(float):
    pass


def test_unusual_values_are_packed_every_time(asm):
    rec = by_tag(asm.drive_cmdq[3], "f0")
    rec.freq = Freq(2e8)
    m = by_tag(asm.drive_cmdq[3], "m0")
    m.value = np.int64(5)
    check(asm)
    rec.freq = Freq(3e8)
    m.value = np.int64(6)
    check(asm)


def test_subclass_records_pack_alike_after_changes(asm):
    class Mov(cf.QInsMov):
        pass

    q = asm.drive_cmdq[3]
    q.append(Mov("s0", 1, 7))
    check(asm)
    q[-1].value = 8
    by_tag(q, "m0").value = 8
    _, drive, _ = asm.assemble()
    row = drive[1][0]
    np.testing.assert_array_equal(row[8 * 4:8 * 5], row[8 * 13:8 * 14])


# ------------------------------------------------------------ results

def test_result_arrays_do_not_overlap():
    a = cf.Assembler()
    for da in a.drive_cmdq:
        a.drive_cmdq[da] = drive_records()
    envs, drive, probe = a.assemble()
    arrays = [x for d in (envs, drive, probe) for x in d.values()]
    copies = [x.copy() for x in arrays]
    for i, arr in enumerate(arrays):
        arr[...] = 7
        for j, other in enumerate(arrays):
            if j > i:
                np.testing.assert_array_equal(other, copies[j])
    again = a.assemble()
    for d, fresh in zip((envs, drive, probe), again):
        for k in d:
            assert fresh[k].shape == d[k].shape


def test_assembler_is_freed_after_assemble():
    a = cf.Assembler()
    a.drive_cmdq[3] = drive_records()
    a.assemble()
    ref = weakref.ref(a)
    del a
    gc.collect()
    assert ref() is None


# ------------------------------------------------ intake copies: shared tables

@pytest.fixture
def copied():
    """An assembler whose drive queue holds its own copies of the records
    (copies share the originals' type2head tables, which lie elsewhere)."""
    originals = [cf.QInsMov(f"m{i}", i % 16, i, "=+"[i % 2]) for i in range(200)]
    originals += [cf.QInsResetF(f"r{i}", "all", "f") for i in range(200)]
    spacer = [{"x": i} for i in range(20000)]  # the copies land far from the originals
    a = cf.Assembler({1: [3]})
    a.drive_cmdq[3] = a.extract_envelop(3, originals)[1]
    a.spacer = spacer
    a.originals = originals
    a.assemble()
    return a


def heads(row, n):
    return [int(row[8 * i]) & 0xFF for i in range(n)]


def test_shared_table_changed_in_place(copied):
    drive, _ = check(copied)
    copied.originals[150].type2head[copied.originals[150].type] = 0x99
    copied.originals[350].type2head["all"] = 0x66
    drive, _ = check(copied)
    h = heads(drive, 400)
    assert h[150] == 0x99 and h[350] == 0x66
    assert h[149] in (0x38, 0x48) and h[151] in (0x38, 0x48) and h[351] == 0x51


def test_shared_table_made_unusable_fails_before_later_records(copied):
    check(copied)
    copied.drive_cmdq[3][390].reg = 300  # a later record that cannot be packed either
    copied.originals[20].type2head.clear()
    with pytest.raises(cf.AssemblyError, match=r"QInsMov\.type can only be one of dict_keys\(\[\]\)"):
        copied.assemble()


def test_later_python_code_sees_earlier_records_packed_first(copied):
    """A subclass's __bytes__ that changes an earlier record's table: the
    earlier word is the one packed before that code ran."""
    first = copied.originals[10]

    class Sneaky(cf.QInsWait):
        def __bytes__(self):
            first.type2head[first.type] = 0x77
            return super().__bytes__()

    check(copied)
    q = copied.drive_cmdq[3]
    q.insert(300, Sneaky("s"))
    _, drive, _ = copied.assemble()
    assert heads(drive[1][0], 20)[10] in (0x38, 0x48)
    _, drive, _ = copied.assemble()
    assert heads(drive[1][0], 20)[10] == 0x77


def test_shared_tables_through_set_chnl_cmdq():
    frame = cf.QInsFrame("f", 1e8)
    records = [frame] + [cf.QInsMov(f"m{i}", 1, i) for i in range(100)] + [cf.QInsResetF("r", "single", "f")]
    spacer = [{"x": i} for i in range(20000)]
    a = cf.Assembler({1: [3]})
    a.set_chnl_cmdq(3, records)
    a.assemble()
    a.assemble()
    records[50].type2head["="] = 0x11
    records[-1].type2head["single"] = 0x22
    _, drive, _ = a.assemble()
    row = drive[1][0]
    assert heads(row, 102) == [0x11] + [0x38] * 49 + [0x11] + [0x38] * 50 + [0x22]
    del spacer


class CollidingKey:
    """A dict key of another type whose hash is that of an attribute name:
    looking the name up runs this key's __eq__, which changes the record."""

    def __init__(self, name, action):
        self.name, self.action = name, action

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        self.action()
        return False


@pytest.mark.parametrize("action", ["set value", "new table", "drop value", "drop table"])
def test_record_changed_while_its_fields_are_read(asm, action):
    check(asm)
    rec = by_tag(asm.drive_cmdq[3], "m0")
    d = rec.__dict__
    do = {"set value": lambda: d.__setitem__("value", 9),
          "new table": lambda: d.__setitem__("type2head", {"=": 0x55, "+": 0x48}),
          "drop value": lambda: d.pop("value", None),
          "drop table": lambda: d.pop("type2head", None)}[action]
    reg = d.pop("reg")
    d[CollidingKey("reg", do)] = None  # found before "reg" when "reg" is looked up
    d["reg"] = reg
    if action.startswith("drop"):
        with pytest.raises(AttributeError):
            asm.assemble()
        with pytest.raises(AttributeError):
            bytes(rec)
    else:
        _, drive, _ = asm.assemble()
        word = drive[1][0][8 * 4:8 * 5].tobytes()
        assert word == bytes(rec)
        assert word[0] == (0x55 if action == "new table" else 0x38)
        assert action == "new table" or struct.unpack_from("<I", word, 2)[0] == 9
        check(asm)


def test_queues_replaced_by_a_later_intake_and_put_back():
    """The intake drops the kept words of the queues it replaces: a replaced
    queue put back after its records changed packs their new values."""
    def intake_list(n):
        return [cf.QInsFrame("f", 1e8)] + [r for i in range(n) for r in
                                           (cf.QInsMov(f"m{i}", 1, i), cf.QInsCapture(f"c{i}", 6.4e-8))]

    a = cf.Assembler({1: [3, 4]})
    a.set_chnl_cmdq(3, intake_list(5))
    old_drive, old_probe = a.drive_cmdq[3], a.probe_cmdq[1]
    a.set_chnl_cmdq(4, intake_list(7))  # replaces the AD channel's probe queue
    a.set_chnl_cmdq(3, intake_list(3))  # and the DA channel's drive queue
    assert a.probe_cmdq[1] is not old_probe and a.drive_cmdq[3] is not old_drive
    by_tag(old_drive, "m2").value = 99
    next(r for r in old_probe if isinstance(r, cf.QInsCapture)).width = 1.28e-7
    a.drive_cmdq[3], a.probe_cmdq[1] = old_drive, old_probe
    _, drive, probe = a.assemble()
    raw = b"".join(bytes(r) for r in old_drive)
    np.testing.assert_array_equal(drive[1][0][:len(raw) // 4], np.frombuffer(raw, dtype=np.uint32))
    np.testing.assert_array_equal(probe[1], np.frombuffer(b"".join(bytes(r) for r in old_probe), dtype=np.int32))
