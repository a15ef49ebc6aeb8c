"""The builder's module: what it takes over from the command-queue assembler, its flag, its classes."""
import copy
import pickle
import subprocess
import sys

import numpy as np

from brisq_support import STANDIN
from velmora.compiler import brisq as bq
from velmora.compiler import cmdforge as cf


def test_takes_over_the_assemblers_exported_names():
    assert len(cf.__all__) == 19
    for name in cf.__all__:
        assert getattr(bq, name) is getattr(cf, name)
    for name in ("global_config", "QNumber", "_ProbeCommand", "_QInsPTrigDelay"):
        assert not hasattr(bq, name)
    saved = cf.global_config.get("OUTSrate")
    try:
        bq.orv_config("OUTSrate", 4e9)
        assert cf.global_config["OUTSrate"] == 4e9
    finally:
        cf.global_config["OUTSrate"] = saved


def test_class_tree():
    assert bq.Frame.__mro__[1:3] == (bq.Wave, bq.GenTagMixin)
    assert bq.InsChannel.__bases__ == (bq.InstructionQ,) and bq.InstructionQ.__bases__ == (bq.GenTagMixin,)
    for cls in (bq.InsIF, bq.InsElse, bq.InsLoop):
        assert cls.__bases__ == (bq.InsChannel,)
    assert bq.QInsPlaceholder.__bases__ == (bq.KVXCommand,)
    p = bq.QInsPlaceholder("t")
    assert repr(p) == "QInsPlaceholder(tag='t')" and p == bq.QInsPlaceholder("t") and p != bq.KVXCommand("t")
    assert bq.InsIF.ch_judge_name == {f"FREQ_{i}": (1 << i, i) for i in range(6)}
    for cls in (bq.Wave, bq.Frame, bq.InstructionQ, bq.InsChannel, bq.InsLoop):
        assert cls.__module__ == "velmora.compiler.brisq" and cls.__doc__


def test_waveform_package_absent_by_default():
    assert bq.HAS_WAVEFORM is False and not hasattr(bq, "wf")


def test_waveform_package_detected_at_load():
    code = (
        "import sys, importlib.util\n"
        f"spec = importlib.util.spec_from_file_location('waveforms', {str(STANDIN)!r})\n"
        "mod = importlib.util.module_from_spec(spec); spec.loader.exec_module(mod)\n"
        "sys.modules['waveforms'] = mod\n"
        "from velmora.compiler import brisq\n"
        "assert brisq.HAS_WAVEFORM is True and brisq.wf is mod\n"
        "print('ok')\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.stdout.strip() == "ok", out.stderr


def test_queues_copy_and_pickle_like_plain_classes():
    ch = bq.InsChannel([1e8], [np.zeros(32)])
    ch.ins_variable("a", 1)
    ch.ins_if("a==1").wait()
    ch.ins_loop(2).play_zero(1e-6)
    dups = (copy.deepcopy(ch), pickle.loads(pickle.dumps(ch)))
    want = [(type(r).__name__, getattr(r, "target", None) is not None) for r in ch.compile()]
    for dup in dups:
        assert type(dup) is bq.InsChannel and dup.i_set[1].channel is dup
        assert [(type(r).__name__, getattr(r, "target", None) is not None) for r in dup.compile()] == want
    shallow = copy.copy(ch)
    assert shallow.i_set is ch.i_set
