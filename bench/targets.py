#!/usr/bin/env python3
"""Run scatter-bench with repetitions and check the speed targets.

    bench/targets.py BUILD_BIN_DIR [repetitions]

Each case's figure is its fastest repetition (the least disturbed by the
rest of the machine). Prints every case, then each target and whether it is met.
"""
import json, os, subprocess, sys

bin_dir = os.path.abspath(sys.argv[1])
reps = sys.argv[2] if len(sys.argv) > 2 else "10"
work = os.path.join(bin_dir, "..", "bench-work")
os.makedirs(work, exist_ok=True)
out = subprocess.run(
    [os.path.join(bin_dir, "scatter-bench"), "--benchmark_format=json",
     "--benchmark_repetitions=" + reps, "--benchmark_enable_random_interleaving=true"],
    cwd=work, check=True, capture_output=True, text=True).stdout
best = {}
rate = {}
for b in json.loads(out)["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    name = b["run_name"]
    t = b["real_time"] if "threads:" in name else b["cpu_time"]
    best[name] = min(best.get(name, t), t)
    if "items_per_second" in b:
        rate[name] = max(rate.get(name, 0), b["items_per_second"])

for name, t in best.items():
    extra = f"   {rate[name] / 1e6:8.2f} M calls/s" if name in rate else ""
    print(f"{name:45s} {t:10.1f} {'ms' if 'Load' in name else 'ns'}{extra}")
print()

def check(label, value, limit, lower_is_better=True):
    ok = value <= limit if lower_is_better else value >= limit
    print(f"{label:60s} {value:6.2f}  target {'<=' if lower_is_better else '>='} {limit:.2f}  {'met' if ok else 'MISSED'}")

n = best["BM_CallNormalIncidence"]
check("2.5 deg (bins alternating) / normal incidence", best["BM_CallAlternatingBins"] / n, 1.3)
check("2.5 deg (bins alternating) / exactly 5 deg (one bin)", best["BM_CallAlternatingBins"] / best["BM_CallFixedBin"], 1.3)
check("normal incidence / floor at 0 deg", n / best["BM_Floor/0"], 1.5)
check("2.5 deg / floor at 2.5 deg", best["BM_CallAlternatingBins"] / best["BM_Floor/25"], 1.5)
check("5 deg / floor at 5 deg", best["BM_CallFixedBin"] / best["BM_Floor/50"], 1.5)
check("sweep 0-20 deg / floor over the same sweep", best["BM_CallSweep"] / best["BM_FloorSweep"], 1.5)
one = rate["BM_CallThreads/real_time/threads:1"]
for name in sorted(rate, key=lambda s: int(s.split(":")[-1]) if "threads:" in s else 0):
    if "threads:" in name:
        k = int(name.split(":")[-1])
        check(f"throughput at {k} threads / ({k} x one thread)", rate[name] / (k * one), 0.8, False)
