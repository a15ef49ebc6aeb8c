"""Pass programs for the tests of the passes that run on one: the list the ordering rules give, described with
its filler as records (the form the run holds it in), so that a pass over the program can be compared with the
same pass over the list of objects."""
from velmora import _testhooks
from velmora.orvix import _ir

# The filler classes and the names of their records, from the filler table (the head wait is never a record).
FILLER = {getattr(_ir, cls): name for name, cls, *_ in _testhooks.filler_table(0) if name != "head_wait"}
CYCLE = 4e-9


def description(items):
    """The make_program description of a top-level list: every filler object of the rules (one of the filler
    classes exactly, no kernel, a whole number of cycles, a line that an earlier item has or 0, a jump's target
    in the list) as a record, anything else as itself."""
    out = []
    first_of_line = {}  # line -> position of the first item (not a record) with it
    position = {id(ir): i for i, ir in enumerate(items)}
    for i, ir in enumerate(items):
        what = FILLER.get(type(ir))
        record = None
        if what is not None and ir.kernel is None and type(ir.line) is int:
            line_of = None if ir.line == 0 else first_of_line.get(ir.line)
            if ir.line == 0 or line_of is not None:
                cycles, link = 0, None
                if what == "delay":
                    cycles = ir.wait_time
                    ok = type(cycles) is int and ir.width == cycles * CYCLE
                elif what == "jump":
                    link = position.get(id(ir.target))
                    ok = link is not None
                else:
                    ok = True
                if ok:
                    record = (what, line_of, cycles, link)
        if record is None:
            first_of_line.setdefault(getattr(ir, "line", None), i)
        out.append(record if record is not None else ir)
    return out


def program_of(items):
    """A pass program holding the list, its filler as records."""
    return _testhooks.make_program(description(items))


def records(desc):
    """How many items of a description are records."""
    return sum(isinstance(x, tuple) for x in desc)
