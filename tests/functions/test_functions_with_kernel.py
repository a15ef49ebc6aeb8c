"""The loop and trigger-branch hooks driven by the real kernel compiler: reports, scopes and counters."""
import pytest

from velmora.orvix._ir import IRFrame, IRJumpEvent, IRLoadDDRImm, IRNativeLoop, IRPlaceholder, IRPlayDDRImm

km = pytest.importorskip("velmora.orvix.kernel")


def source(body):
    return "def k():\n" + "".join("    " + line + "\n" for line in body.strip("\n").split("\n"))


def compile_body(body):
    return km.form_kernel(source(body))


@pytest.mark.parametrize("body, line, message", [
    ("r: ov.Reg = 3\nif ov.ever_triggered():\n    ov.wait(1e-6)",
     3, 'reads the event word into register 0, which holds the register "r" declared by the kernel.'),
    ("if ov.ever_triggered():\n    r: ov.Reg = 3\nelse:\n    ov.wait(1e-6)",
     2, 'reads the event word into register 0, which holds the register "r" declared by the kernel.'),
    ("r: ov.Reg = 0\nfor r in ov.loop(-2):\n    ov.wait(1e-6)",
     3, 'The "loop" function is used in the "for" statement, but the loop count is less than 0.'),
    ("r: ov.Reg = 0\nfor r in ov.loop(2):\n    ov.wait(1e-6)\nelse:\n    ov.wait(1e-6)",
     3, 'The "loop" function is used in the "for" statement, but an "else" block is not supported'),
    ("if ov.ever_triggered():\n    pass\nelif ov.ever_triggered():\n    pass",
     2, 'The "ever_triggered" function is used in the "if" statement, but nested if statements are not supported.'),
])
def test_refusals_are_kernel_errors_at_the_statement(body, line, message):
    with pytest.raises(km.KernelParseError) as info:
        compile_body(body)
    text = str(info.value)
    statement = source(body).split("\n")[line - 1].strip()
    assert text.startswith(f'in kernel k, line {line}, "{statement}')
    assert message in text


def test_an_int_or_a_later_register_is_no_conflict():
    kernel = compile_body("n: ov.Int = 0\nif ov.ever_triggered():\n    ov.wait(1e-6)\nr: ov.Reg = 5")
    assert kernel.register_symbol["r"] == 0
    assert sum(type(x) is IRJumpEvent for x in kernel.instruction_list) == 2


def test_numbers_handed_out_in_the_arms_are_not_handed_out_again():
    kernel = compile_body("a: ov.Frame = ov.init_frame(1e6, 0)\n"
                          "if ov.ever_triggered():\n    b: ov.Frame = ov.init_frame(2e6, 0)\n"
                          "else:\n    c: ov.Frame = ov.init_frame(3e6, 0)\n"
                          "d: ov.Frame = ov.init_frame(4e6, 0)")
    assert [kernel.frame_symbol[n].idx for n in "abcd"] == [0, 1, 2, 3] and kernel.frame_idx == 4
    frames = [x for x in kernel.instruction_list if type(x) is IRFrame]
    assert sorted(f.idx for f in frames) == [0, 1, 2, 3]


def test_a_trigger_branch_inside_a_hardware_loop():
    kernel = compile_body('w: ov.ArbWave = ov.init_arbwave({}, "w")\n'
                          "n: ov.Int = 1\n"
                          "ov.wait_for_trigger()\n"
                          "for n in ov.loop(3):\n"
                          "    if ov.ever_triggered():\n"
                          "        ov.play_arb(w)\n"
                          "    ov.wait(1e-6)\n")
    ir = kernel.instruction_list
    loop = next(x for x in ir if type(x) is IRNativeLoop)
    assert loop.count == 2 and loop.line == 5 and loop.kernel is kernel
    label_at = ir.index(loop.target)
    first, repeated = ir[:label_at], ir[label_at + 1:ir.index(loop)]
    for part in (first, repeated):
        assert sum(type(x) is IRLoadDDRImm for x in part) == 1
        play = next(x for x in part if type(x) is IRPlayDDRImm)
        assert play.pre_load is True and play.fifo_id == 0 and play.line == 7
        assert play.kernel.parent.parent is kernel  # the branch's scope inside the loop's scope
    assert sum(type(x) is IRPlaceholder for x in ir) == 9


def test_a_simulating_kernel_takes_the_loop():
    @km.kernel
    def looped():
        e: ov.Envelope = ov.evlp_gaussian(2e-8)
        n: ov.Int = 1
        ov.wait_for_trigger()
        for n in ov.loop(4):
            ov.play_wave(e, 0.5)
            ov.wait(1e-7)
    ir = looped()
    loop = next(x for x in ir if type(x) is IRNativeLoop)
    assert loop.count == 3 and type(loop.kernel).__name__ == "SimulationKernel"


def test_the_hooks_reach_scopes_and_reports_through_the_kernel_object():
    made, reported = [], []

    class Traced(km.Kernel):
        def create_scope(self):
            made.append(super().create_scope())
            return made[-1]

        def _raise_error(self, error_type, node, msg):
            reported.append((type(node).__name__, msg))
            return super()._raise_error(error_type, node, msg)

    kernel = Traced(src=source("n: ov.Int = 1\nfor n in ov.loop(2):\n    ov.wait(1e-6)\n"
                               "if ov.ever_triggered():\n    ov.wait(1e-6)"))
    ir = kernel.parse()
    assert len(made) == 4 and all(s.parent is kernel for s in made)
    assert {x.kernel for x in ir if type(x).__name__ == "IRWait"} <= set(made)
    bad = Traced(src=source("n: ov.Int = 1\nfor n in ov.loop(-1):\n    pass"))
    with pytest.raises(km.KernelParseError, match="less than 0"):
        bad.parse()
    assert reported == [("For", 'The "loop" function is used in the "for" statement, but the loop count is less '
                                'than 0.')] and len(made) == 4
