"""Scopes (child kernels of loop and branch bodies) and simulating kernels."""
import pytest

from kernel_support import Kernel, ScopeKernel, SimulationKernel, kernel_module

SIMPLE = "def simple():\n    pass\n"


def test_a_scope_shares_its_makers_tables_and_keeps_its_own_list():
    k = Kernel(args=[], kwargs={"a": 1}, src=SIMPLE)
    k.parse()
    k.instruction_list.append("top")
    s = k.create_scope()
    assert type(s) is ScopeKernel and s.parent is k
    for attr in ["name", "func_args", "func_kwargs", "top_src", "top_node", "var_symbol", "frame_symbol",
                 "envelope_symbol", "register_symbol", "instr_target_map", "compile_params", "pass_params"]:
        assert getattr(s, attr) is getattr(k, attr), attr
    assert s.instruction_list == [] and s.instruction_list is not k.instruction_list
    s.var_symbol["x"] = 1
    assert k.var_symbol == {"x": 1}


def test_scope_constructor_alone():
    k = Kernel()
    s = ScopeKernel(k)
    assert s.parent is k and s.top_src is None and s.name == ""


def test_from_kernel_needs_every_attribute():
    class Partial:
        name = "p"

    with pytest.raises(AttributeError):
        ScopeKernel.from_kernel(Partial())


@pytest.mark.parametrize("counter", ["frame_idx", "register_idx"])
def test_numbers_handed_out_in_a_scope_are_not_handed_out_again(counter):
    k = Kernel(src=SIMPLE)
    setattr(k, counter, 2)
    a = k.create_scope()
    b = k.create_scope()
    assert getattr(a, counter) == 2
    setattr(a, counter, getattr(a, counter) + 1)      # the scope takes number 2
    assert getattr(k, counter) == 3                    # ...and the maker will not hand it out again
    assert getattr(b, counter) == 3                    # nor will a sibling scope made before
    nested = a.create_scope()
    setattr(nested, counter, getattr(nested, counter) + 1)
    assert getattr(k, counter) == 4 and getattr(a, counter) == 4
    setattr(k, counter, getattr(k, counter) + 1)      # the maker's own numbers are seen by its scopes
    assert getattr(a, counter) == 5 and getattr(nested, counter) == 5


def test_scopes_of_a_simulating_kernel_have_no_simulator(fake_simulator):
    k = SimulationKernel(src=SIMPLE)
    k.Simulator = fake_simulator
    s = k.create_scope()
    assert type(s) is ScopeKernel
    with pytest.raises(NotImplementedError):
        s.simulator
    with pytest.raises(NotImplementedError):
        s.Simulator


def test_plain_kernels_have_no_simulator():
    with pytest.raises(NotImplementedError) as info:
        Kernel().simulator
    assert str(info.value) == ""
    with pytest.raises(NotImplementedError):
        Kernel().Simulator


def test_simulating_kernel_starts_with_the_timing_simulator(kmod):
    k = SimulationKernel(src=SIMPLE)
    assert k.Simulator is kmod.WaveTimingSimulator
    assert repr(k) == "<SimulationKernel:program>"
    sim = k.simulator
    assert type(sim) is kmod.WaveTimingSimulator and sim.kernel is k
    assert k.simulator is sim


def test_simulator_resets_at_clear_and_analyses_after_parse(fake_simulator):
    k = SimulationKernel(src=SIMPLE)
    k.Simulator = fake_simulator
    result = k.parse()
    sim = k.simulator
    assert result is k.instruction_list
    assert sim.calls == ["reset", "analyze"]
    k.parse()
    assert k.simulator is sim and sim.calls == ["reset", "analyze", "reset", "analyze"]


def test_setting_the_simulator_class_makes_a_new_instance(fake_simulator):
    k = SimulationKernel(src=SIMPLE)
    first = k.simulator

    class Other(fake_simulator):
        pass

    k.Simulator = Other
    assert k.Simulator is Other
    second = k.simulator
    assert type(second) is Other and second is not first and second.kernel is k


def test_two_simulating_kernels_keep_their_own_simulators(fake_simulator):
    a = SimulationKernel(src=SIMPLE)
    b = SimulationKernel(src=SIMPLE)
    a.Simulator = b.Simulator = fake_simulator
    sa, sb = a.simulator, b.simulator
    assert sa is not sb
    a.parse()
    b.Simulator = fake_simulator        # setting one kernel's class leaves the other's instance alone
    assert a.simulator is sa
    b.parse()
    assert sa.calls == ["reset", "analyze"]


def test_many_simulating_kernels_keep_their_simulators(fake_simulator):
    kernels = [SimulationKernel(src=SIMPLE) for _ in range(300)]
    sims = [k.simulator for k in kernels]
    assert all(k.simulator is s for k, s in zip(kernels, sims))


def test_failed_walk_leaves_the_simulator_reset(fake_simulator):
    class Failing(SimulationKernel):
        def visit_FunctionDef(self, node):
            raise RuntimeError("walk failed")

    k = Failing(src=SIMPLE)
    k.Simulator = fake_simulator
    with pytest.raises(RuntimeError, match="walk failed"):
        k.parse()
    assert k.simulator.calls == ["reset"]


def test_simulate_mixin_alone(kmod):
    m = kmod.SimulateMixin(1, 2, x=3)
    assert m.Simulator is kmod.WaveTimingSimulator


def test_copies_of_a_scope_keep_its_sharing():
    import copy
    import pickle

    k = Kernel(src=SIMPLE)
    s = k.create_scope()
    s.frame_idx = 3
    d = copy.deepcopy(s)
    assert d.parent is not k and d.var_symbol is d.parent.var_symbol
    assert d.frame_idx == 3
    d.frame_idx = 5
    assert d.parent.frame_idx == 5 and k.frame_idx == 3
    c = copy.copy(s)
    assert c.parent is k and c.var_symbol is k.var_symbol
    p = pickle.loads(pickle.dumps(s))
    assert type(p) is ScopeKernel and p.register_idx == 0 and p.parent.top_src == SIMPLE


def test_frames_declared_in_both_arms_of_a_branch_and_after_it_get_distinct_numbers(kmod):
    k = kmod.form_kernel(
        "def numbered():\n"
        "    if ov.ever_triggered():\n"
        "        f: ov.Frame = ov.init_frame(1e8, 0)\n"
        "    else:\n"
        "        g: ov.Frame = ov.init_frame(2e8, 0)\n"
        "    h: ov.Frame = ov.init_frame(3e8, 0)\n")
    assert [k.frame_symbol[n].idx for n in "fgh"] == [0, 1, 2]
    assert k.frame_idx == 3
