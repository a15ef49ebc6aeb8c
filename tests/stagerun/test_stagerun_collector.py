"""The pass runner pauses the cyclic garbage collector for the whole run and restores it on every way out; a rule
without an `enable` attribute, or whose `enable` is a property that finds nothing, is simply not enabled."""
import gc

import pytest

from velmora.orvix._stagerun import stagerun


def recording(log, name, method):
    """A pass class whose `method` records whether the collector runs and passes the list on."""
    def run(self, ir_list, **kwargs):
        log.append((name, gc.isenabled()))
        return (ir_list, []) if method == "check_ir" else ("data", ir_list) if method == "translate_ir" else ir_list
    return type(name, (), {method: run})


def test_every_stage_runs_with_the_collector_paused(collector_on, log, make_kernel):
    k = make_kernel([], rules=[recording(log, "rule", "order_ins")], checkers=[recording(log, "check", "check_ir")],
                    optimizers=[recording(log, "optimize", "optimize_ir")],
                    translate=recording(log, "translate", "translate_ir"))
    assert stagerun(k) == ("data", [])
    assert [e for e in log if e[0] != "with_error"] == [(s, False) for s in ("rule", "check", "optimize",
                                                                            "translate")]
    assert gc.isenabled()


class Failure(Exception):
    pass


def failing(method):
    def run(self, *args, **kwargs):
        raise Failure(method)
    return type("Failing", (), {method: run})


@pytest.mark.parametrize("enabled", [True, False], ids=["collector on", "collector off"])
@pytest.mark.parametrize("stage, method", [("rules", "order_ins"), ("checkers", "check_ir"),
                                           ("optimizers", "optimize_ir"), ("translate", "translate_ir")])
def test_the_collector_is_restored_when_a_stage_fails(collector_on, passes, make_kernel, enabled, stage, method):
    params = dict(rules=[passes.rule("R")], checkers=[passes.checker("C")], optimizers=[passes.optimizer("O")],
                  translate=passes.translator())
    params[stage] = failing(method) if stage == "translate" else [failing(method)]
    if not enabled:
        gc.disable()
    with pytest.raises(Failure, match=method):
        stagerun(make_kernel([], **params))
    assert gc.isenabled() is enabled


@pytest.mark.parametrize("enabled", [True, False], ids=["collector on", "collector off"])
def test_the_collector_is_left_as_it_was_after_a_run(collector_on, passes, make_kernel, enabled):
    if not enabled:
        gc.disable()
    stagerun(make_kernel([], checkers=[], optimizers=[], translate=passes.translator()))
    assert gc.isenabled() is enabled


class Unset(Exception):
    pass


def enable_property(error):
    def read(self):
        raise error("enable")
    return property(read)


@pytest.mark.parametrize("error, enabled", [(AttributeError, False), (Unset, None)],
                         ids=["property finds nothing", "property fails"])
def test_a_rule_s_enable_that_cannot_be_read(passes, make_kernel, error, enabled):
    rule = type("R", (), {"order_ins": lambda self, ir_list, **kw: ir_list, "enable": enable_property(error)})
    k = make_kernel([], rules=[rule], checkers=[], optimizers=[], translate=passes.translator())
    if enabled is None:
        with pytest.raises(Unset):
            stagerun(k)
    else:
        assert stagerun(k)[0] == "data"

