"""What every fuzzer here shares: its command line (--seconds N, --seed S), its random source and its report."""
import argparse
import os
import random
import tempfile
import time


def start(name):
    """Reads the command line and announces the run: (random source, report path, deadline on the monotonic clock)."""
    ap = argparse.ArgumentParser(prog=f"{name}.py")
    ap.add_argument("--seconds", type=float, default=50.0)
    ap.add_argument("--seed", type=int, default=None)
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    report = os.path.join(tempfile.gettempdir(), f"{name}_{os.getpid()}.txt")
    print(f"{name}: seed {seed}, {args.seconds:g} s, failing inputs go to {report}", flush=True)
    return random.Random(seed), report, time.monotonic() + max(0.0, args.seconds - 1.0)
