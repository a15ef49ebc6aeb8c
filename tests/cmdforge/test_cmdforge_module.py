"""cmdforge module: settings table, number box, exports, tags, waveform flag."""

import importlib.util
import pathlib
import subprocess
import sys

import numpy as np
import pytest

from velmora.compiler import cmdforge as cf

STANDIN = pathlib.Path(__file__).parent.parent / "waveforms_standin"


def test_settings_table_defaults():
    c = cf.global_config
    assert list(c) == ["play_zero_step", "OUTSrate", "capture_step", "max_capture_width", "envelope_dtype",
                       "envelope_step", "envelope_quant", "envelope_cache", "envelope_head"]
    assert c["play_zero_step"] == 32 and type(c["play_zero_step"]) is int
    assert c["OUTSrate"] == 8e9 and type(c["OUTSrate"]) is float
    assert c["capture_step"] == 1.6e-8 and c["max_capture_width"] == 2.048e-6
    assert c["envelope_dtype"] is np.int16
    assert (c["envelope_step"], c["envelope_quant"], c["envelope_cache"]) == (64, 16383, 204800)
    assert c["envelope_head"].dtype == np.int16
    assert c["envelope_head"].astype("<i2").tobytes().hex() == "0200000000000010" + "00" * 24


def test_orv_config_stores_without_checks():
    saved = dict(cf.global_config)
    try:
        assert cf.orv_config("new_key", "anything") is None
        assert list(cf.global_config)[-1] == "new_key"
        cf.orv_config(name="OUTSrate", value=4e9)
        assert cf.global_config["OUTSrate"] == 4e9
        with pytest.raises(TypeError):
            cf.orv_config("a")
        with pytest.raises(TypeError):
            cf.orv_config([], 1)
    finally:
        cf.global_config.clear()
        cf.global_config.update(saved)


def test_exports():
    assert cf.__all__ == ["AssemblyError", "GenTagMixin", "Assembler", "KVXCommand", "orv_config", "QInsWait",
                          "QInsWaitTrig", "QInsEnd", "QInsFrame", "QInsEnvelop", "QInsJumpWithJudge", "QInsJump",
                          "QInsJumpWithReg", "QInsCapture", "QInsMov", "QInsIncPhase", "QInsPlayZero",
                          "QInsPlayWave", "QInsResetF"]
    ns = {}
    exec("from velmora.compiler.cmdforge import *", ns)
    assert set(ns) - {"__builtins__"} == set(cf.__all__)
    for name in ("global_config", "HAS_WAVEFORM", "QNumber", "_ProbeCommand", "_QInsPTrigDelay"):
        assert hasattr(cf, name) and name not in ns


def test_classes_and_error():
    assert issubclass(cf.AssemblyError, RuntimeError)
    assert str(cf.AssemblyError("msg")) == "msg"
    assert cf.Assembler.__mro__[1] is cf.GenTagMixin
    for name in cf.__all__[5:]:
        assert getattr(cf, name).__mro__[1] is cf.KVXCommand, name
    assert not issubclass(cf._QInsPJump, cf.KVXCommand) and issubclass(cf._QInsPJump, cf._ProbeCommand)
    assert cf.QInsFrame.__module__ == "velmora.compiler.cmdforge"


def test_generate_tag_is_fresh_every_read():
    m = cf.GenTagMixin()
    tags = {m.generate_tag for _ in range(2000)}
    assert len(tags) == 2000
    assert all(len(t) == 10 and set(t) <= set("0123456789abcdef") for t in tags)


def test_qnumber():
    q = cf.QNumber()
    assert repr(q) == "QNumber(0)" and str(q) == "0"
    assert int(q) == 0 and float(q) == 0.0 and not q
    q.value = 5e-9
    assert str(q) == "5e-09" and repr(q) == "QNumber(5e-09)" and q and int(q) == 0
    q.value = 2.7
    assert int(q) == 2
    assert q == q and q != cf.QNumber()
    with pytest.raises(TypeError):
        q + 1
    with pytest.raises(TypeError):
        q < 1
    q.value = "x"
    with pytest.raises(ValueError):
        float(q)
    with pytest.raises(TypeError):
        cf.QNumber(1)


def test_waveform_package_absent_by_default():
    assert cf.HAS_WAVEFORM is False
    assert not hasattr(cf, "wf")


def test_waveform_package_detected_at_load():
    code = (
        "import sys, importlib.util\n"
        f"spec = importlib.util.spec_from_file_location('waveforms', {str(STANDIN / '__init__.py')!r})\n"
        "mod = importlib.util.module_from_spec(spec); spec.loader.exec_module(mod)\n"
        "sys.modules['waveforms'] = mod\n"
        "from velmora.compiler import cmdforge\n"
        "assert cmdforge.HAS_WAVEFORM is True and cmdforge.wf is mod\n"
        "print('ok')\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.stdout.strip() == "ok", out.stderr


def test_load_fails_on_a_broken_waveform_package():
    code = (
        "import sys, types\n"
        "class Finder:\n"
        "    def find_spec(self, name, path=None, target=None):\n"
        "        if name == 'waveforms': raise RuntimeError('broken')\n"
        "sys.meta_path.insert(0, Finder())\n"
        "try:\n"
        "    from velmora.compiler import cmdforge\n"
        "except ImportError as e:\n"
        "    print('refused', repr(e.__cause__))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.stdout.strip() == "refused RuntimeError('broken')", out.stderr


def test_align_envelope_step():
    assert [cf._align_envelope_step(n) for n in (0, 1, 64, 65)] == [0, 64, 64, 128]
    assert cf._align_envelope_step(nbytes=-1) == 0
