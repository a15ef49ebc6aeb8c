"""The intake (set_chnl_cmdq, extract_envelop) packs the queues it makes as it makes them, and the first
assemble() after it copies those words once it has checked that nothing they were packed from changed.
Whatever changes between the intake and an assemble() must show in it: fields set or deleted, a dict
made for a record, its class, its own tables changed in place, settings, the queue lists; with the
package's Assembler and a subclass overriding the intake's steps alike."""

import gc

import numpy as np
import pytest

from test_cmdforge_kept_words import CollidingKey, by_tag, check, drive_records, probe_records
from velmora.compiler import cmdforge as cf


class StepsOverridden(cf.Assembler):
    """An assembler whose intake steps are overridden (each calling the package's own)."""

    def extract_envelop(self, ch_id, cmdq):
        return super().extract_envelop(ch_id, cmdq)

    def _link_jump(self, *args):
        return super()._link_jump(*args)


class MovSub(cf.QInsMov):
    """A user's record class."""


def intake_list():
    recs = [cf.QInsEnvelop("e0", np.linspace(-1, 1, 200)), cf.QInsFrame("f0", 1e8)]
    for i in range(40):
        k = i % 7
        if k == 0:
            recs.append(cf.QInsPlayWave(f"p{i}", "f0", "e0", 0.5, 2e8, 1.0))
        elif k == 1:
            recs.append(cf.QInsPlayZero(f"z{i}", 1e-7))
        elif k == 2:
            recs.append(cf.QInsCapture(f"c{i}", 3.2e-7))
        elif k == 3:
            recs.append(cf.QInsWaitTrig(f"w{i}"))
        elif k == 4:
            recs.append(cf.QInsMov(f"m{i}", 1, i, "+" if i % 2 else "="))
        elif k == 5:
            recs.append(cf.QInsIncPhase(f"i{i}", 0.25, "f0"))
        else:
            recs.append(cf.QInsJump(f"j{i}", f"p{i - 6}"))
    return recs


def through_set_chnl_cmdq(cls):
    a = cls({1: [3]})
    a.set_chnl_cmdq(3, intake_list())
    return a


def through_extract_envelop(cls):
    a = cls({1: [3]})
    a.drive_cmdq[3] = a.extract_envelop(3, drive_records())[1]
    a.probe_cmdq[1] = a.extract_envelop(3, probe_records())[1]
    return a


def first_of(queue, cls):
    return next(r for r in queue if type(r) is cls)


def set_amp(a):
    first_of(a.drive_cmdq[3], cf.QInsPlayWave).amp = 0.125


def set_freq_through_dict(a):
    r = first_of(a.drive_cmdq[3], cf.QInsPlayWave)
    vars(r)["attach_freq"] = 3e8


def dict_made(a):
    for r in a.drive_cmdq[3]:
        vars(r)


def class_changed(a):
    first_of(a.drive_cmdq[3], cf.QInsMov).__class__ = MovSub


def table_changed(a):
    r = first_of(a.drive_cmdq[3], cf.QInsMov)
    r.type2head[r.type] = 0x55


def table_replaced(a):
    r = first_of(a.drive_cmdq[3], cf.QInsMov)
    r.type2head = {"=": 0x56, "+": 0x57}


def record_replaced(a):
    q = a.drive_cmdq[3]
    q[1] = cf.QInsMov("new", 2, 3)


def record_appended(a):
    a.drive_cmdq[3].append(cf.QInsPlayZero("more", 3.2e-7))


def user_record_put_in(a):
    a.drive_cmdq[3][0] = MovSub("sub", 1, 2)


def probe_delay_changed(a):
    q = a.probe_cmdq[1]
    r = next(r for r in q if type(r) is cf._QInsPTrigDelay)
    r.delay = r.delay + 1.6e-8


def capture_flags_changed(a):
    r = first_of(a.probe_cmdq[1], cf.QInsCapture)
    r.ch_flag["all"] = 2


def tag_only(a):
    for r in a.drive_cmdq[3]:
        r.tag = r.tag + "x"


def same_value_new_object(a):
    r = first_of(a.drive_cmdq[3], cf.QInsPlayWave)
    r.amp = float(str(r.amp))


def nothing(a):
    pass


CHANGES = [nothing, set_amp, set_freq_through_dict, dict_made, class_changed, table_changed, table_replaced,
           record_replaced, record_appended, user_record_put_in, probe_delay_changed, capture_flags_changed,
           tag_only, same_value_new_object]


@pytest.mark.parametrize("intake", [through_set_chnl_cmdq, through_extract_envelop])
@pytest.mark.parametrize("cls", [cf.Assembler, StepsOverridden])
@pytest.mark.parametrize("change", CHANGES)
def test_change_after_intake_shows_in_the_first_and_later_assembles(intake, cls, change):
    a = intake(cls)
    change(a)
    check(a)
    check(a)


@pytest.mark.parametrize("intake", [through_set_chnl_cmdq, through_extract_envelop])
@pytest.mark.parametrize("change", CHANGES)
def test_change_between_two_assembles_shows(intake, change):
    a = intake(cf.Assembler)
    check(a)
    change(a)
    check(a)


@pytest.mark.parametrize("key,value", [("OUTSrate", 4e9), ("play_zero_step", 16), ("envelope_step", 32)])
def test_settings_changed_after_intake(config, key, value):
    a = through_set_chnl_cmdq(cf.Assembler)
    config[key] = value
    check(a)


def test_deleted_field_after_intake_fails_like_bytes():
    a = through_extract_envelop(cf.Assembler)
    r = first_of(a.drive_cmdq[3], cf.QInsPlayWave)
    del r.amp
    with pytest.raises(AttributeError):
        bytes(r)
    with pytest.raises(AttributeError):
        a.assemble()


def hostile_mov_scenario(action, with_dict):
    """Records whose QInsMov's table has a key compared by user code, which makes `action` when the table is
    looked up, and a table only the record holds."""
    recs = drive_records()
    mov = by_tag(recs, "m0")
    if with_dict:
        vars(mov)  # its attributes move to a dict
    table = dict(mov.type2head)
    do = {"set value": lambda: setattr(mov, "value", 9),
          "new table": lambda: setattr(mov, "type2head", {"=": 0x55, "+": 0x48}),
          "table changed": lambda: mov.type2head.__setitem__("+", 0x49)}[action]
    head = table.pop("=")
    table[CollidingKey("=", do)] = None  # found before "=" when "=" is looked up
    table["="] = head
    mov.type2head = table
    del table  # the record holds the only reference: a new table frees it
    return recs


@pytest.mark.parametrize("with_dict", [False, True])
@pytest.mark.parametrize("action", ["set value", "new table", "table changed"])
def test_record_changed_while_its_words_are_described(action, with_dict):
    a = cf.Assembler({1: [3]})
    a.drive_cmdq[3] = hostile_mov_scenario(action, with_dict)
    a.probe_cmdq[1] = probe_records()
    _, drive, _ = a.assemble()
    # the first call gives the words of packing record by record: each as its record was read, the change
    # made midway included (the same scenario packed by the records' own byte forms)
    twin = b"".join(bytes(r) for r in hostile_mov_scenario(action, with_dict))
    np.testing.assert_array_equal(drive[1][0][:len(twin) // 4], np.frombuffer(twin, dtype=np.uint32))
    check(a)
    check(a)


class WaitSub(cf.QInsWait):
    """A user's record: a queue holding one is packed record by record."""


def dict_made(rec):
    """Whether the interpreter made an instance dict for rec (seen without asking for one)."""
    return any(type(x) is dict and "tag" in x for x in gc.get_referents(rec))


@pytest.mark.parametrize("user_record", [False, True])
def test_first_assemble_makes_no_dict_for_the_records(user_record):
    recs = drive_records()
    if user_record:
        recs.append(WaitSub("s"))
    a = cf.Assembler({1: [3]})
    a.drive_cmdq[3] = recs
    a.probe_cmdq[1] = probe_records()
    before = [dict_made(r) for r in recs + a.probe_cmdq[1]]
    check(a)
    assert [dict_made(r) for r in recs + a.probe_cmdq[1]] == before
    for _ in range(2):
        check(a)
    if user_record:  # a queue packed afresh at every call is never stamped
        assert [dict_made(r) for r in recs] == before[:len(recs)]
