#!/usr/bin/env bash
# What a whole validator run costs: validate.exe on PLUGIN (default build/bin/Varnostrelium.dll)
# RUNS times (default 5) with its checks in worker processes and as often with --in-process, in
# turns, so that a machine's drift reaches both alike. Prints each run's seconds, both medians,
# their ratio and how many worker processes a run started (from its JSON report).
# Usage: scripts/bench-validator.sh [PLUGIN.dll] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
plugin="${1:-build/bin/Varnostrelium.dll}"
runs="${2:-5}"
test -f build/bin/validate.exe || { echo "bench-validator: build first (scripts/build.sh)" >&2; exit 1; }
exec python3 - "$PWD" "$plugin" "$runs" <<'PYTHON'
import json, os, statistics, subprocess, sys, tempfile, time
root, plugin, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
wine = [os.path.join(root, "cmake", "wine-run.sh"), os.path.join(root, "build", "wineprefix"),
        os.path.join(root, "build", "bin", "validate.exe")]
report = os.path.join(tempfile.mkdtemp(), "run.json")

def run(*options):
    start = time.monotonic()
    done = subprocess.run(wine + [plugin, "--json", report, *options], capture_output=True, text=True)
    seconds = time.monotonic() - start
    if done.returncode not in (0, 1):
        sys.exit(f"bench-validator: validate.exe exited {done.returncode}:\n{done.stdout}{done.stderr}")
    with open(report) as f:
        return seconds, json.load(f)["processes"]

run()  # warm-up: Wine's server and the file cache
isolated, together, processes = [], [], set()
for i in range(runs):
    seconds, started = run()
    isolated.append(seconds)
    processes.add(started)
    together.append(run("--in-process")[0])
    print(f"run {i + 1}: {isolated[-1]:.2f} s in workers ({started} started), {together[-1]:.2f} s --in-process",
          flush=True)
a, b = statistics.median(isolated), statistics.median(together)
print(f"median: {a:.2f} s in workers, {b:.2f} s --in-process, ratio {a / b:.2f}; "
      f"workers per run: {', '.join(map(str, sorted(processes)))}")
PYTHON
