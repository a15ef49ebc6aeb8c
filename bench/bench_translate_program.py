"""The translator over a pass run's program against translate_ir on the made list, side by side in one run.
Run:  python bench/bench_translate_program.py [shots]      (default 3200 shots: about 16k items after the rules)
      python bench/bench_translate_program.py [shots] --against DIR
            also times _translate_program with another build of velmora (a package folder's parent, put first on
            PYTHONPATH of a second process run first), side by side: "_translate_program, other build" and the
            ratio other / this.
Kernel: shots of (wait for a trigger, play an envelope, wait, capture, wait) as a compile-time loop; the list the
ordering rules give is held as a pass program (filler as records, as the pass runner holds it). Rows (best of
five, ms):
- translate_ir:                 NormalTranslator.translate_ir on the list of objects, made beforehand;
- make list + translate_ir:     the list made from the program (filler objects made, as the runner hands it on)
                                and translate_ir on it;
- _translate_program:           the translator over the program, filler never made.
"""
import gc
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))

from ir_lists import apply_rules  # noqa: E402
from pass_programs import description, records  # noqa: E402
from velmora import _testhooks  # noqa: E402
from velmora.orvix import kernel as kmod  # noqa: E402
from velmora.orvix._translate import NormalTranslator, _translate_program  # noqa: E402

SOURCE = """
def shots(n: ov.Var):
    e: ov.Envelope = ov.ins_envelope(np.ones(64))
    i: ov.Var = 0
    for i in n:
        ov.wait_for_trigger()
        ov.play_wave(e, 0.5)
        ov.wait(1e-7)
        ov.capture(1.024e-6, 0, 1.024e-6)
        ov.wait(2e-7)
"""


def best(fn, before, repeat=5):
    times = []
    for _ in range(repeat):
        before()
        gc.collect()
        gc.disable()
        try:
            t0 = time.perf_counter()
            fn()
            times.append(time.perf_counter() - t0)
        finally:
            gc.enable()
    return min(times)


def other_build(folder, shots):
    """Best time of _translate_program (s) with the build of velmora found in `folder`, in a second process."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([folder, os.environ.get("PYTHONPATH", "")]).rstrip(os.pathsep))
    out = subprocess.run([sys.executable, os.path.abspath(__file__), str(shots), "--json"], env=env, check=True,
                         capture_output=True, text=True, cwd="/").stdout
    return json.loads(out.splitlines()[-1])["_translate_program"]


def main():
    args = sys.argv[1:]
    against = None
    if "--against" in args:
        at = args.index("--against")
        against = args[at + 1]
        del args[at:at + 2]
    as_json = "--json" in args
    args = [a for a in args if a != "--json"]
    shots = int(args[0]) if args else 3200
    t_other = other_build(against, shots) if against else None
    kernel = kmod.Kernel.form_kernel(SOURCE.lstrip("\n"), (list(range(shots)),))
    items = apply_rules(kernel.instruction_list, kernel)
    desc = description(items)
    keywords = dict(kernel.compile_params, kernel=kernel)
    translator = NormalTranslator()
    state = {}

    def fresh_program():
        kernel.instr_target_map = {}
        state["program"] = _testhooks.make_program(desc)

    def fresh_list():
        fresh_program()
        state["list"] = _testhooks.program_objects(state["program"])

    def by_list():
        return translator.translate_ir(state["list"], **keywords)

    def make_and_translate():
        return translator.translate_ir(_testhooks.program_objects(state["program"]), **keywords)

    def by_program():
        return _translate_program(translator, state["program"], keywords)

    fresh_list()
    same = by_list()[1] == (fresh_program() or by_program())[1]
    t_list = best(by_list, fresh_list)
    t_make = best(make_and_translate, fresh_program)
    t_program = best(by_program, fresh_program)
    if as_json:
        print(json.dumps({"_translate_program": t_program}))
        return
    print(f"items after the rules: {len(items)} ({records(desc)} filler records); program texts equal: {same}")
    print(f"{'translate_ir':<28}{t_list * 1e3:9.2f} ms")
    print(f"{'make list + translate_ir':<28}{t_make * 1e3:9.2f} ms")
    print(f"{'_translate_program':<28}{t_program * 1e3:9.2f} ms")
    print(f"ratio translate_ir / _translate_program: {t_list / t_program:.2f}; "
          f"(make list + translate_ir) / _translate_program: {t_make / t_program:.2f}")
    if t_other is not None:
        print(f"{'_translate_program, other':<28}{t_other * 1e3:9.2f} ms  (build in {against})")
        print(f"ratio other build / this build (_translate_program): {t_other / t_program:.2f}")
    print(f"load average: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
