import numpy as np, bench_cmdforge as b, time, gc
from velmora.compiler import cmdforge as cf
rng=np.random.default_rng(1)
drive = {da: b.drive_queue(10240, rng) for da in cf.Assembler().drive_cmdq}
probe = {ad: b.probe_queue(10000, rng) for ad in (1, 2)}
for rep in range(3):
  for mode in ("drive only", "probe only", "both"):
    ts=[];t2=[]
    for _ in range(5):
        a=cf.Assembler()
        if mode!="probe only":
            for da,q in drive.items(): a.drive_cmdq[da]=q
        if mode!="drive only":
            for ad,q in probe.items(): a.probe_cmdq[ad]=q
        t=time.perf_counter(); a.assemble(); ts.append(time.perf_counter()-t)
        t=time.perf_counter(); a.assemble(); t2.append(time.perf_counter()-t)
    print(mode, min(ts)*1e3, min(t2)*1e3)
