"""Jump linking with records and maps that run code: the result, the error and every
call the linking makes are those of linking record by record, for queues whose records
are read in place and for records of users' classes among them."""

import pytest

from velmora.compiler import cmdforge as cf

# what the linking made user code do, in order
events = []


class Key:
    """A target or map key compared by user code."""

    def __init__(self, text):
        self.text = text

    def __hash__(self):
        events.append(("hash", self.text))
        return hash(self.text)

    def __eq__(self, other):
        events.append(("eq", self.text))
        return self.text == (other.text if isinstance(other, Key) else other)


class AskedMap(dict):
    """A symbol map that notes every look-up."""

    def __getitem__(self, key):
        events.append(("getitem", key))
        return dict.__getitem__(self, key)


def jump_with(read):
    """A QInsJump subclass whose target property calls read(record) first."""

    class Jump(cf.QInsJump):
        @property
        def target(self):
            read(self)
            return self.__dict__["target"]

        @target.setter
        def target(self, value):
            self.__dict__["target"] = value

    return Jump


def reference_link(queue, symbol):
    """Record by record: a record with both an ins_idx and a target gets symbol[target]."""
    for rec in list(queue):
        if not hasattr(rec, "ins_idx"):
            continue
        try:
            target = rec.target
        except AttributeError:
            continue
        rec.ins_idx = symbol[target]


def case_plain():
    return [cf.QInsWait("a"), cf.QInsJump("j1", "a"), cf.QInsJump("j2", "j1")], {"a": 0, "j1": 1, "j2": 2}


def case_missing_midway():
    return [cf.QInsJump("j1", "a"), cf.QInsJump("j2", "nowhere"), cf.QInsJump("j3", "a")], {"a": 5}


def case_noted_read_between_plain_ones():
    q = [cf.QInsJump("j1", "a"), None, cf.QInsJump("j3", "a")]
    q[1] = jump_with(lambda self: events.append(("read", self.tag, [r.ins_idx for r in q])))("l", "a")
    return q, {"a": 7}


def case_failing_read_after_missing():
    def fail(self):
        events.append(("raise", self.tag))
        raise ValueError("no target")
    return [cf.QInsJump("j1", "a"), cf.QInsJump("j2", "nowhere"), jump_with(fail)("r", "a")], {"a": 5}


def case_failing_read_before_missing():
    def fail(self):
        events.append(("raise", self.tag))
        raise ValueError("no target")
    return [cf.QInsJump("j1", "a"), jump_with(fail)("r", "a"), cf.QInsJump("j2", "nowhere")], {"a": 5}


def case_map_changed_by_a_read():
    symbol = {"a": 1, "b": 2}

    def change(self):
        symbol["b"] = 99
        symbol["c"] = 100
    return [cf.QInsJump("j0", "b"), jump_with(change)("c1", "a"), cf.QInsJump("j2", "b"),
            cf.QInsJump("j3", "c")], symbol


def case_later_record_retargeted_by_a_read():
    q = [cf.QInsJump("j0", "a"), None, cf.QInsJump("j2", "a")]

    def retarget(self):
        q[2].target = "b"
    q[1] = jump_with(retarget)("rt", "a")
    return q, {"a": 1, "b": 2}


def case_asked_map():
    return [cf.QInsJump("j1", "a"), cf.QInsWait("w"), cf.QInsJump("j2", "b")], AskedMap(a=1, b=2)


def case_compared_target():
    return [cf.QInsJump("j1", Key("a")), cf.QInsJump("j2", "a")], {"a": 3}


def case_compared_map_key():
    return [cf.QInsJump("j1", "a"), cf.QInsJump("j2", "b")], {Key("a"): 3, "b": 4}


def case_dict_made_and_odd_old_index():
    made = cf.QInsJump("jd", "a")
    made.__dict__  # noqa: B018 - a dict made for it
    odd = cf.QInsJump("jo", "a")
    odd.ins_idx = Key("old")
    return [made, odd, cf.QInsJump("j", "a")], {"a": 9}


def case_long_queue_missing_late():
    n = 1500
    q = [cf.QInsJump(f"t{i}", f"t{(i * 13) % n}") if i % 2 else cf.QInsWait(f"t{i}") for i in range(n)]
    q[1201] = cf.QInsJump("x", "absent")
    return q, {f"t{i}": 2 * i for i in range(n)}


def case_long_queue_map_changed_late():
    n = 1500
    symbol = {f"t{i}": 2 * i for i in range(n)}
    q = [cf.QInsJump(f"t{i}", f"t{(i * 13) % n}") if i % 2 else cf.QInsWait(f"t{i}") for i in range(n)]

    def change(self):
        symbol["t13"] = "changed"
    q[1001] = jump_with(change)("late", "t13")
    return q, symbol


CASES = [case_plain, case_missing_midway, case_noted_read_between_plain_ones, case_failing_read_after_missing,
         case_failing_read_before_missing, case_map_changed_by_a_read, case_later_record_retargeted_by_a_read,
         case_asked_map, case_compared_target, case_compared_map_key, case_dict_made_and_odd_old_index,
         case_long_queue_missing_late, case_long_queue_map_changed_late]


def outcome(link, case):
    events.clear()
    queue, symbol = case()
    try:
        link(queue, symbol)
        error = None
    except Exception as e:  # noqa: BLE001 - the error is part of the outcome
        error = (type(e), str(e))
    return error, [getattr(r, "ins_idx", None) for r in queue], list(events)


@pytest.mark.parametrize("case", CASES, ids=lambda c: c.__name__[5:])
def test_linking_runs_user_code_as_record_by_record(case):
    a = cf.Assembler()
    got = outcome(lambda q, s: a._link_jump(q, [], s, {}), case)
    assert got == outcome(reference_link, case)


@pytest.mark.parametrize("case", CASES, ids=lambda c: c.__name__[5:])
def test_probe_queue_is_linked_as_the_drive_queue(case):
    a = cf.Assembler()
    got = outcome(lambda q, s: a._link_jump([], q, {}, s), case)
    assert got == outcome(reference_link, case)
