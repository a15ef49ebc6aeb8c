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


# ---------------------------------------------------------------- a scope made as from_kernel makes it --


class Watched(Kernel):
    """A maker whose attribute reads and writes are logged once its log exists."""

    def _note(self, event):
        log = object.__getattribute__(self, "__dict__").get("log")
        if log is not None:
            log.append(event)

    def __getattribute__(self, name):
        if not name.startswith("_") and name != "log":
            Watched._note(self, ("get", name))
        return object.__getattribute__(self, name)

    def __setattr__(self, name, value):
        Watched._note(self, ("set", name))
        object.__setattr__(self, name, value)


def watched_maker():
    k = Watched(src=SIMPLE)
    object.__setattr__(k, "log", [])
    return k


def scope_state(s):
    d = dict(s.__dict__)
    d.pop("instruction_list")
    return list(s.__dict__), d, s.instruction_list


def test_create_scope_reads_and_writes_the_maker_as_from_kernel_does():
    a, b = watched_maker(), watched_maker()
    sa = Kernel.create_scope(a)
    sb = ScopeKernel.from_kernel(b)
    assert [e for e in a.log if e[1] != "create_scope"] == b.log
    keys_a, values_a, list_a = scope_state(sa)
    keys_b, values_b, list_b = scope_state(sb)
    assert keys_a == keys_b and list_a == list_b == []
    assert values_a.pop("parent") is a and values_b.pop("parent") is b
    assert {k: type(v) for k, v in values_a.items()} == {k: type(v) for k, v in values_b.items()}


def test_a_scope_of_a_scope_is_made_as_from_kernel_makes_it():
    k = Kernel(src=SIMPLE)
    k.parse()
    outer = k.create_scope()
    outer.__dict__["frame_idx"] = 7  # the scope's own copy, behind its maker's
    made, slow = outer.create_scope(), ScopeKernel.from_kernel(outer)
    assert list(made.__dict__) == list(slow.__dict__)
    assert all(made.__dict__[a] is slow.__dict__[a] for a in made.__dict__ if a != "instruction_list")
    assert outer.__dict__["frame_idx"] == k.frame_idx == 0


def patch_scope_init(monkeypatch, seen):
    original = ScopeKernel.__init__

    def init(self, _kernel):
        seen.append("scope init")
        original(self, _kernel)

    monkeypatch.setattr(ScopeKernel, "__init__", init)


def patch_kernel_init(monkeypatch, seen):
    original = Kernel.__init__

    def init(self, *args, **kwargs):
        seen.append("kernel init")
        original(self, *args, **kwargs)

    monkeypatch.setattr(Kernel, "__init__", init)


def patch_init_defaults(monkeypatch, seen):
    monkeypatch.setattr(Kernel.__init__, "__defaults__", (None, None, None, "def named():\n    pass\n"))
    seen.append("named")


def patch_init_code(monkeypatch, seen):
    ns = {}
    exec("def init(self, _kernel):\n    seen.append('new code')\n    super(ScopeKernel, self).__init__()\n"
         "    self.parent = _kernel\n", ns)
    monkeypatch.setattr(ScopeKernel.__init__, "__code__", ns["init"].__code__)
    monkeypatch.setitem(ScopeKernel.__init__.__globals__, "seen", seen)
    monkeypatch.setitem(ScopeKernel.__init__.__globals__, "ScopeKernel", ScopeKernel)


def patch_from_kernel(monkeypatch, seen):
    original = ScopeKernel.from_kernel

    def from_kernel(cls, k):
        seen.append("from_kernel")
        return original(k)

    monkeypatch.setattr(ScopeKernel, "from_kernel", classmethod(from_kernel))


def patch_counter_property(monkeypatch, seen):
    prop = ScopeKernel.__dict__["frame_idx"]

    def fset(self, value):
        seen.append("frame_idx set")
        prop.fset(self, value)

    monkeypatch.setattr(ScopeKernel, "frame_idx", property(prop.fget, fset))


def patch_attribute_descriptor(monkeypatch, seen):
    def fset(self, value):
        seen.append("top_src set")
        self.__dict__["top_src"] = value

    monkeypatch.setattr(ScopeKernel, "top_src", property(lambda self: self.__dict__["top_src"], fset),
                        raising=False)


def patch_constructor_globals(monkeypatch, seen):
    init_globals = ScopeKernel.__init__.__globals__
    original = init_globals["_c"]

    def c(*args):
        seen.append("c")
        return original(*args)

    monkeypatch.setitem(init_globals, "_c", c)


PATCHES = {"scope __init__": (patch_scope_init, "scope init"), "kernel __init__": (patch_kernel_init, "kernel init"),
           "__init__ defaults": (patch_init_defaults, "named"), "__init__ code": (patch_init_code, "new code"),
           "from_kernel": (patch_from_kernel, "from_kernel"), "counter property": (patch_counter_property,
                                                                                  "frame_idx set"),
           "attribute descriptor": (patch_attribute_descriptor, "top_src set"),
           "constructor globals": (patch_constructor_globals, "c")}


@pytest.mark.parametrize("patch", list(PATCHES), ids=list(PATCHES))
def test_create_scope_runs_every_patched_step(monkeypatch, patch):
    k = Kernel(src=SIMPLE)
    k.parse()
    seen = []
    apply, expected = PATCHES[patch]
    apply(monkeypatch, seen)
    seen.clear() if expected != "named" else None
    s = k.create_scope()
    assert expected in seen
    assert s.parent is k and s.var_symbol is k.var_symbol and s.instruction_list == []
    monkeypatch.undo()
    seen.clear()
    k.create_scope()
    assert seen == []


def test_create_scope_refuses_an_unbound_pass_class_name(monkeypatch):
    k = Kernel(src=SIMPLE)
    monkeypatch.delattr(kernel_module, "TimingRule")
    with pytest.raises(NameError, match="TimingRule"):
        k.create_scope()


def test_a_loop_body_is_compiled_through_a_patched_scope_visit(monkeypatch):
    seen = []
    original = ScopeKernel.visit

    def visit(self, node):
        seen.append(type(node).__name__)
        return original(self, node)

    monkeypatch.setattr(ScopeKernel, "visit", visit, raising=False)
    src = "def k(n: ov.Var):\n    r: ov.Reg = 0\n    for r in ov.loop(n):\n        ov.wait(1e-6)\n"
    k = Kernel.form_kernel(src, (3,))
    assert seen.count("Expr") == 2  # the body once before the loop label, once repeated
    monkeypatch.undo()
    seen.clear()
    again = Kernel.form_kernel(src, (3,))
    assert seen == [] and [str(i) for i in again.instruction_list] == [str(i) for i in k.instruction_list]
