"""A block's fresh tags are read through the object when its class looks attributes up its own way."""
import pytest

from velmora.compiler import brisq as bq


class LoopTagsByLookup(bq.InsLoop):
    """A loop block that answers generate_tag from its own __getattribute__."""
    count = 0

    def __getattribute__(self, name):
        if name == "generate_tag":
            LoopTagsByLookup.count += 1
            return f"g{LoopTagsByLookup.count:08d}"
        return super().__getattribute__(name)


@pytest.mark.parametrize("cls", [bq.InsLoop, LoopTagsByLookup])
def test_loop_tags_come_through_the_objects_look_up(cls):
    LoopTagsByLookup.count = 0
    ch = bq.InsChannel([1e8])
    blk = cls.from_channel(ch)
    blk.times = 2
    ch._append_ins(blk)
    blk.play_zero(1e-6)
    tags = {r.tag for r in ch.compile() if isinstance(r.tag, str)}
    own = {t for t in tags if t.startswith("g") and t[1:].isdigit()}
    if cls is bq.InsLoop:
        assert not own
    else:
        assert LoopTagsByLookup.count > 0 and own
