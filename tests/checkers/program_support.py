"""The checkers over a pass program and over the list of objects it holds, side by side: programs built from a
list (filler as records at the top level, and optionally in groups the program keeps), both runs, and the
comparison of what each gives (the kernel's own objects by identity, filler made from a record by class and
fields)."""
from checkers_support import DEFAULT_ORDER
from pass_programs import description
from velmora import _testhooks
from velmora.orvix import _checkers
from velmora.orvix._ir import IRBase, UnfixIR

WAVEFORM_MEMORY_ORDER = DEFAULT_ORDER[1:]  # the runner leaves the overlap checker out on that route


class Built:
    """A pass program made from `items`: `flat` is what its handles stand for (handle i is flat[i]), `desc` the
    description it was made of (a tuple for a filler record)."""

    def __init__(self, items, keep_groups=False):
        self.items = items
        self.flat = list(items)
        groups = []
        if keep_groups:
            for i, ir in enumerate(items):
                if isinstance(ir, UnfixIR):
                    start = len(self.flat)
                    self.flat.extend(ir.ir_sub)
                    groups.append((i, list(range(start, len(self.flat)))))
        self.desc = description(self.flat)
        self.program = _testhooks.make_program(self.desc)
        for owner, handles in groups:
            _checkers._keep_group(self.program, owner, handles)
        self.handle = {}
        for h, ir in enumerate(self.flat):
            self.handle.setdefault(id(ir), h)

    def is_record(self, ir):
        h = self.handle.get(id(ir))
        return h is not None and isinstance(self.desc[h], tuple)


def checkers_of(names, **attributes):
    """One fresh checker object per class name; `attributes` set on each that has the attribute."""
    out = []
    for name in names:
        checker = getattr(_checkers, name)()
        for key, value in attributes.items():
            if hasattr(checker, key):
                setattr(checker, key, value)
        out.append(checker)
    return tuple(out)


def on_list(checkers, items):
    """Each checker's check_ir on the list, handed on as the runner hands it: (final list, entries)."""
    current, entries = items, []
    for checker in checkers:
        current, found = checker.check_ir(current)
        entries.extend(found)
    return current, entries


class Matcher:
    """Compares the program route's objects with the list route's: identity for the kernel's own objects, class
    and fields for filler made from a record (each record made once)."""

    def __init__(self, built):
        self.built = built
        self.made = {}  # id of the list route's filler -> the object made for its record

    def same(self, got, want, depth=0):
        if not isinstance(want, IRBase) or not self.built.is_record(want):
            return got is want
        if id(want) in self.made:
            return got is self.made[id(want)]
        if type(got) is not type(want) or got is want or depth > 4:
            return False
        mine, theirs = dict(vars(got)), dict(vars(want))
        mine.pop("tag"), theirs.pop("tag")
        if mine.keys() != theirs.keys():
            return False
        for key, value in theirs.items():
            if isinstance(value, IRBase):
                if not self.same(mine[key], value, depth + 1):
                    return False
            elif type(mine[key]) is not type(value) or mine[key] != value:
                return False
        self.made[id(want)] = got
        return True

    def entries(self, got, want):
        assert len(got) == len(want)
        for g, w in zip(got, want):
            assert type(g) is list and len(g) == 6
            assert g[0] == w[0] and g[4] is w[4] and g[5] == w[5]
            for a, b in zip(g[1:4], w[1:4]):
                assert self.same(a, b), (g, w)


def made_for(built, named):
    """The filler records whose objects are made for entries naming `named`: each named record, and the target of
    a jump made so when that is a record too."""
    out, todo = {}, [x for x in named if built.is_record(x)]
    while todo:
        x = todo.pop()
        if id(x) not in out:
            out[id(x)] = x
            target = vars(x).get("target")
            if target is not None and built.is_record(target):
                todo.append(target)
    return list(out.values())


def assert_same_on_both(names, items, keep_groups=False, **attributes):
    """The checkers of `names` over a program of `items` give what their check_ir gives over `items`; no filler
    object is made that no entry names. Returns the list route's entries and the program's Built (whose group
    owners, when it kept their groups, now hold the groups it handed on)."""
    listed = checkers_of(names, **attributes)
    final, want = on_list(listed, items)
    built = Built(items, keep_groups)
    checkers = checkers_of(names, **attributes)
    done, got = _checkers._check_program(checkers, built.program)
    assert done == len(checkers)
    match = Matcher(built)
    match.entries(got, want)
    assert [vars(c) for c in checkers] == [vars(c) for c in listed]  # the waveform-memory flag on the object
    # Made exactly where an entry names a record of the top level (or the target of a jump made so).
    position = {id(ir): i for i, ir in enumerate(final)}
    named = {position[id(x)] for x in made_for(built, [x for e in want for x in e[1:4]]) if id(x) in position}
    made = _testhooks.program_made(built.program)
    assert {i for i, m in enumerate(made) if m} == named
    # The program's top level is the list check_ir hands on.
    handed = _testhooks.program_objects(built.program)
    assert len(handed) == len(final)
    assert all(match.same(g, w) for g, w in zip(handed, final))
    return want, built
