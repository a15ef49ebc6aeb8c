"""A plain-Python IR tree for the program benchmark of bench_ir.py, and the program itself.

The classes below are written as a Python developer would write the IR module:
the same bases (in the same order), the same fields set in the same order, the
same properties and the same texts as the package's C++ classes, for the
instruction classes that a compiled program is mostly made of. bench_ir.py
checks that both trees give identical texts and timing before it times them.

build_program(ns, kernel, n) makes, from either tree (`ns` is velmora.orvix._ir
or this module), the instruction list that the ordering rules leave behind:
the three head no-operations, the envelopes, then repeated trigger-wait groups
(frame updates, trigger outputs, plays, captures, waits) with their no-operation
and delay filler, a label and a jump back to it per group, the stop and the
closing jump. flatten_and_number() then lays it out as the translator does
(groups unfolded, labels and waits dropped, every tag numbered in the kernel's
instr_target_map and in one index_map shared by all lines), and text_pass() is
the translator's text loop: len() of every line for the longest, then str() of
every line padded with blanks to that length plus 8.
"""
import abc
import enum
import math
import uuid

import numpy as np


# --------------------------------------------------------------------------------- base and categories --
class AssemblyError(RuntimeError):
    pass


class GenTagMixin:
    @property
    def generate_tag(self):
        return uuid.uuid4().hex[:10]


class IRBase(GenTagMixin, abc.ABC):
    def __init__(self, **kwargs):
        self.tag = self.generate_tag
        self.real_wait_time = 0
        self.line = 0
        self.kernel = kwargs.get("kernel")
        self.index_map = {}

    def __repr__(self):
        return "<" + self.__class__.__name__ + ": " + self.tag + ">: " + self.__str__()

    def __str__(self):
        self._check_attr()
        return self._pack_cmd()

    def __format__(self, format_spec):
        return self.__str__().__format__(format_spec)

    def __len__(self):
        return len(self.__str__())

    @abc.abstractmethod
    def _pack_cmd(self):
        return ""

    @abc.abstractmethod
    def _check_attr(self):
        pass

    @property
    @abc.abstractmethod
    def overhead(self):
        return 0

    @property
    @abc.abstractmethod
    def wait_time(self):
        return 0


class _Category(IRBase):
    """The do-nothing members every category gives (not a category itself)."""

    def _pack_cmd(self):
        return ""

    def _check_attr(self):
        pass

    @property
    def overhead(self):
        return 0

    @property
    def wait_time(self):
        return 0


class PreIR(_Category):
    def __str__(self):
        self._check_attr()
        return self._pack_cmd()


class UnfixIR(_Category):
    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.ir_sub = []
        self.irhead = 0

    def fetch_ir(self, ir):
        self.ir_sub.append(ir)


class FixIR(_Category):
    pass


class LoadDDRIR(_Category):
    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.wait_trig = False
        self.b_width = 2
        self.mode = 0


class OverlapIR(_Category):
    pass


class HalfPreIR(_Category):
    WAIT_TIME = 3

    @property
    def overhead(self):
        return 1

    @property
    def wait_time(self):
        return 1

    @wait_time.setter
    def wait_time(self, value):
        self._wait_time = value


class FakeIR(_Category):
    pass


class SimulationIR(_Category):
    class SimIRType(enum.IntFlag):
        NORMAL = 0
        WAIT = 1
        BRANCH = 2
        LOOP = 4
        JUMP = 8
        IGNORE = 128

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.sim_ir_type = self.SimIRType.NORMAL

    @property
    def duration(self):
        return int(self.wait_time)

    def sim_data(self, *args, **kwargs):
        return np.zeros(self.duration)


class ReconstitutionIR(_Category):
    pass


class JumpImmIR(_Category):
    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.target = None
        self.cmd_idx = 0

    def _check_attr(self):
        self.mapping_target()

    def mapping_target(self):
        if self.kernel is None:
            self.cmd_idx = 0
        else:
            self.cmd_idx = self.kernel.instr_target_map.get(self.target.tag, -1)


CATEGORIES = [PreIR, UnfixIR, FixIR, LoadDDRIR, OverlapIR, HalfPreIR, FakeIR, SimulationIR, ReconstitutionIR,
              JumpImmIR]


class IOChannelMapping:
    MIN_CH = 1
    MAX_CH = 8
    DIR = {f"CH{n}": n - 1 for n in range(MIN_CH, MAX_CH + 1)}

    @classmethod
    def parse_channel(cls, channel):
        if type(channel) is not str:
            raise TypeError(f"Argument 'channel' has incorrect type (expected str, got {type(channel).__name__})")
        text = channel.upper().replace(" ", "")
        if "-" not in text:
            if text in cls.DIR:
                return [cls.DIR[text]]
            raise ValueError(f'IO channel "{text}" is out of CH1-CH8')
        start, end = text.split("-", 1)
        if not start.startswith("CH"):
            raise ValueError(f'IO channel range "{text}" must start with CH')
        if end.startswith("CH"):
            end = end[2:]
        try:
            a, b = int(start[2:]), int(end)
        except ValueError as e:
            raise ValueError(f'Invalid IO channel range "{text}"') from e
        if not cls.MIN_CH <= a <= b <= cls.MAX_CH:
            raise ValueError(f'IO channel range "{text}" is out of CH1-CH8')
        return list(range(a - 1, b))

    @classmethod
    def mask(cls, channels):
        if isinstance(channels, str):
            channels = [channels]
        elif not isinstance(channels, (list, tuple)):
            raise TypeError(f"IO channels must be str/list/tuple, got {type(channels).__name__}")
        m = 0
        for ch in channels:
            for i in cls.parse_channel(ch):
                m |= 1 << i
        return m & 0xFF


# ----------------------------------------------------------------------------------- the instructions --
def _cycles(width):
    return round(float(width) / 4e-9)


class IREnvelope(PreIR):
    def __init__(self, envelope_i, envelope_q=None, amp=1, **kwargs):
        super().__init__(**kwargs)
        self._get_envelope(envelope_i, envelope_q)
        self.envelope_slice = slice(0, 2, 1)

    def _get_envelope(self, envelope_i, envelope_q=None):
        if envelope_q is None:
            self.envelope_type = "ndarray"
            self.envelope = envelope_i
        else:
            self.envelope_type = "complex"
            self.envelope = np.concatenate((envelope_i, envelope_q))

    def __len__(self):
        return self.envelope.size


class IRNop(PreIR):
    @property
    def overhead(self):
        return 1

    @property
    def wait_time(self):
        return 1

    def _pack_cmd(self):
        return "nop"


class IRStop(FixIR):
    @property
    def overhead(self):
        return 1

    @property
    def wait_time(self):
        return 1

    def _pack_cmd(self):
        return "stop"


class IRWait(FixIR, SimulationIR):
    def __init__(self, width, **kwargs):
        super().__init__(**kwargs)
        self.width = width

    @property
    def duration(self):
        params = self.kernel.compile_params
        srate = params.get(params.get("target_chnl_type", "da") + "_srate", 8e9)
        return round(float(self.width * srate))

    @property
    def overhead(self):
        return 0

    @property
    def wait_time(self):
        return _cycles(self.width)

    def _pack_cmd(self, frames=None):
        return ""


class IRDelay(FixIR):
    def __init__(self, width, **kwargs):
        super().__init__(**kwargs)
        self.width = width

    @property
    def overhead(self):
        return 2

    @property
    def wait_time(self):
        return _cycles(self.width)

    def _pack_cmd(self, frames=None):
        return "witi " + str(_cycles(self.width))


class IRWaitTrig(UnfixIR, SimulationIR):
    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.sim_ir_type = self.SimIRType.WAIT
        self.irhead = 1
        self.trig_source = 0
        self._wait_time = 20

    @property
    def duration(self):
        return 0

    @property
    def overhead(self):
        return 4

    @property
    def wait_time(self):
        return self._wait_time

    @wait_time.setter
    def wait_time(self, value):
        self._wait_time = value

    def _pack_cmd(self):
        return "wtg"


class IRTrigger(HalfPreIR, OverlapIR, SimulationIR):
    def __init__(self, *args, **kwargs):
        super().__init__(**kwargs)
        self.args = args
        self.DIR = IOChannelMapping
        self._wait_time = 4

    @property
    def duration(self):
        return 0

    @property
    def overhead(self):
        return 1

    @property
    def wait_time(self):
        return self._wait_time

    @wait_time.setter
    def wait_time(self, value):
        self._wait_time = value

    def _pack_cmd(self):
        return f"gtg 0x{self.DIR.mask(self.args):02X}"


class IRPlayImm(FixIR, SimulationIR):
    def __init__(self, frame, envelope, amp, bias, freq, phase, **kwargs):
        super().__init__(**kwargs)
        self.frame = frame
        self.freq = freq
        self.amp = amp * 32767
        self.bias = bias
        self.envelope = envelope
        self.phase = phase
        self.envelope_type = envelope.envelope_type

    @property
    def duration(self):
        s = self.envelope.envelope_slice
        return int(s.stop - s.start)

    @property
    def overhead(self):
        return 2

    @property
    def wait_time(self):
        s = self.envelope.envelope_slice
        return 2 + (s.stop - s.start) // 32

    def _pack_cmd(self):
        s = self.envelope.envelope_slice
        fword = round(self.freq * 4294967296 / 2.5e8 / 32)
        pword = round(self.phase * 65536 / (2 * math.pi) / 32)
        return (f"plyi {self.frame} {s.start // 32} {(s.stop - s.start) // 32} {self.amp} {self.bias} "
                f"{fword} {pword}")


class IRCapture(FixIR, SimulationIR):
    def __init__(self, freq_list, acq_width, delay_width, play_width, raw_data_store=True, iq_data_store=True,
                 judge_data_store=True, double_fre_mode=False, **kwargs):
        acq_width, delay_width, play_width = float(acq_width), float(delay_width), float(play_width)
        if type(freq_list) is not list:
            raise TypeError("Argument 'freq_list' has incorrect type (expected list, got "
                            f"{type(freq_list).__name__})")
        super().__init__(**kwargs)
        if acq_width > 4.096e-6:
            raise AssemblyError(self.__class__.__name__, "Acquisition width up to 4.096e-6s")
        if play_width > 4.096e-6:
            raise AssemblyError(self.__class__.__name__, "Play width up to 4.096e-6s")
        self.fre = freq_list
        self.acq_width = acq_width
        self.delay_width = delay_width
        self.play_width = play_width
        self.para = double_fre_mode << 3 | judge_data_store << 2 | iq_data_store << 1 | raw_data_store

    def _span(self):
        return np.maximum(self.acq_width + self.delay_width, self.play_width)

    @property
    def duration(self):
        return round(self.kernel.compile_params.get("ad_srate", 4e9) * self._span())

    @property
    def overhead(self):
        return 1

    @property
    def wait_time(self):
        return round(self._span() / 4e-9) + 1

    def _pack_cmd(self):
        mask = 0
        for n in self.fre:
            if 0 <= n < 8:
                mask |= 1 << n
        return (f"capi 0b{mask:08b} {_cycles(self.acq_width)} {_cycles(self.delay_width)} "
                f"{_cycles(self.play_width)} 0b{self.para:04b}")


class IRFrameAdd(OverlapIR):
    def __init__(self, frames, frequency, phase, **kwargs):
        frequency, phase = float(frequency), float(phase)
        if type(frames) is not list:
            raise TypeError(f"Argument 'frames' has incorrect type (expected list, got {type(frames).__name__})")
        super().__init__(**kwargs)
        self.frames = frames
        self.frequency = frequency
        self.phase = phase

    @property
    def overhead(self):
        return 2

    @property
    def wait_time(self):
        return 7

    def _pack_cmd(self):
        mask = 0
        for f in self.frames:
            mask |= 1 << f
        fword = round(self.frequency / 2.5e8 * 4294967296 / 32)
        pword = round(self.phase / (2 * math.pi) * 4294967296 / 32)
        return f"Fmai 0b{mask:032b} {fword} {pword}"


class IRJumpImmNormal(JumpImmIR, FixIR, SimulationIR):
    def __init__(self, target, **kwargs):
        super().__init__(**kwargs)
        self.target = target
        self.cmd_idx = 0
        self.sim_ir_type = self.SimIRType.JUMP

    @property
    def duration(self):
        return 0

    @property
    def overhead(self):
        return 1

    @property
    def wait_time(self):
        return 5

    def _pack_cmd(self):
        return f"jali ${self.cmd_idx}"


class IRPlaceholder(OverlapIR, FakeIR, SimulationIR):
    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.sim_ir_type = self.SimIRType.IGNORE

    @property
    def duration(self):
        return 0

    @property
    def overhead(self):
        return 0

    @property
    def wait_time(self):
        return 4

    def _pack_cmd(self):
        return " "


# ---------------------------------------------------------------------------------------- the program --
class Kernel:
    """What the IR classes read of a compiling kernel."""

    def __init__(self):
        self.compile_params = {"trig_align_time": 11, "ddr_play_bwidth": 2, "da_srate": 8e9, "ad_srate": 8e9,
                               "base_clock": 3.2e-8, "target_chnl_type": "da"}
        self.instr_target_map = {}


GROUP_SIZE = 32  # objects made per trigger-wait group, label and jump included


def _nops(ns, n):
    return [ns.IRNop() for _ in range(n)]


def build_program(ns, kernel, n=20000):
    """The ordered, filler-expanded instruction list of about n objects (group members counted)."""
    k = kernel
    envelopes = [ns.IREnvelope(np.full(256 * (i + 1), 0.25), kernel=k) for i in range(4)]
    start = 0
    for env in envelopes:  # the envelope rule: places in envelope memory, in list order
        env.envelope_slice = slice(start, start + len(env), 1)
        start += len(env)
    top = _nops(ns, 3) + envelopes + [ns.IRWait(1.2e-7, kernel=k), ns.IRDelay(1.2e-7, kernel=k)]
    count = len(top) + 3  # the stop, the closing jump and a no-operation come last
    g = 0
    while count + GROUP_SIZE <= n:
        env = envelopes[g % 4]
        head = ns.IRWaitTrig(kernel=k)
        head.ir_sub = ([ns.IRFrameAdd([0, 1], 0, 0.25 * g, kernel=k), ns.IRTrigger("CH1", "CH3", kernel=k)]
                       + _nops(ns, 2)
                       + [ns.IRPlayImm(0, env, 0.5, 0, 1e8, math.pi / 4, kernel=k)]
                       + _nops(ns, 3) + [ns.IRDelay(1.2e-7, kernel=k)]
                       + [ns.IRCapture([0, 1, 2, 3], 1.024e-6, 0, 1.024e-6, kernel=k)]
                       + [ns.IRDelay(1.024e-6, kernel=k)] + _nops(ns, 2)
                       + [ns.IRWait(1e-6, kernel=k), ns.IRDelay(1e-6, kernel=k)] + _nops(ns, 1)
                       + [ns.IRPlayImm(0, env, 1, 0, -5e7, -math.pi / 2, kernel=k)] + _nops(ns, 3)
                       + [ns.IRFrameAdd([2], 1e6, 0, kernel=k)] + _nops(ns, 4))
        label = ns.IRPlaceholder()
        label.tag = head.tag  # the ordering rules: a label takes the tag of the next real instruction
        top += [label, head, ns.IRJumpImmNormal(label, kernel=k)] + _nops(ns, 4)
        count += GROUP_SIZE
        g += 1
    closing = ns.IRJumpImmNormal(top[0])  # the closing jump has no kernel: it prints $0
    top += [ns.IRStop(kernel=k), closing] + _nops(ns, 1 + n - count)
    return top


def flatten_and_number(ns, top, kernel):
    """The translator's layout: groups unfolded, labels, waits and envelopes dropped, tags numbered."""
    dropped = (ns.FakeIR, ns.IRWait, ns.IREnvelope)
    flat = []
    for o in top:
        if isinstance(o, dropped):
            continue
        flat.append(o)
        if isinstance(o, ns.UnfixIR):
            flat.extend(x for x in o.ir_sub if not isinstance(x, dropped))
    index_map = {}
    for i, o in enumerate(flat):
        index_map[o.tag] = i
    kernel.instr_target_map.update(index_map)
    for o in flat:
        o.index_map = index_map
    return flat


def text_pass(flat):
    """The translator's text loop: len() of every line for the longest, then str() padded to it + 8."""
    width = max((len(o) for o in flat), default=0) + 8
    return [str(o).ljust(width) for o in flat]


def all_objects(top):
    """Every object of a grouped list, group members after their head."""
    out = []
    for o in top:
        out.append(o)
        out.extend(getattr(o, "ir_sub", ()))
    return out
