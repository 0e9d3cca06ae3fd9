#!/usr/bin/env python3
"""A whole replay beside the readers people measure CSV reading with.

Times, as whole processes, a replay of a one-minute chart file through Varnostrelium.dll
(replay.exe under Wine: the file read, the period found, every bar's Calculate through the
stack probe, no outputs) against nodejs-polars reading the same file into a data frame,
DuckDB (@duckdb/node-api) into a table and pandas into a data frame, on 1, 4 and all threads.
The runs are interleaved (replay, polars, DuckDB, pandas, replay, ...) so that the machine's
load hits all alike; each figure is the median of the runs, printed with the load average
before and after each thread count. pandas' reader has one thread whatever is asked.

side_by_side.py BUILD_FOLDER NODE_MODULES CHART [--runs N] [--threads 1,4,15] [--baseline OTHER_BUILD]
--baseline: the replay of another build folder (another commit's bin/) in the same turns, so that
two versions are compared on the same machine at the same moment; it shares BUILD_FOLDER's Wine
prefix and server.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run(command, env=None):
    """Wall-clock and processor seconds of one whole process, and what it printed."""
    cpu = cpu_seconds()
    start = time.perf_counter()
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("side_by_side: %s failed (exit %d):\n%s" % (" ".join(command), done.returncode, done.stderr[-2000:]))
    return seconds, cpu_seconds() - cpu, done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("node_modules")
    parser.add_argument("chart")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", default="")
    parser.add_argument("--baseline", default="", help="another build folder whose replay runs in the same turns")
    args = parser.parse_args()
    processors = os.cpu_count() or 1
    threads = [int(t) for t in args.threads.split(",")] if args.threads else sorted({1, min(4, processors), processors})
    build = os.path.abspath(args.build)
    chart = os.path.abspath(args.chart)
    wine_env = dict(os.environ, WINEPREFIX=os.path.join(build, "wineprefix"), WINEDEBUG="-all")
    node_env = dict(os.environ, VRM_NODE_MODULES=os.path.abspath(args.node_modules))
    # polars sizes its thread pool from POLARS_MAX_THREADS when it starts; readCSV's nThreads
    # alone leaves the other threads of the pool at work.
    polars_env = lambda n: dict(node_env, POLARS_MAX_THREADS=str(n))
    windows_chart = "Z:" + chart.replace("/", "\\")
    size = os.path.getsize(chart)

    def replay(folder):
        return lambda n: ([os.path.join(ROOT, "cmake", "wine-run.sh"), wine_env["WINEPREFIX"],
                           os.path.join(folder, "bin", "replay.exe"), "--bars", windows_chart, "--quiet",
                           "--plugin", os.path.join(folder, "bin", "Varnostrelium.dll"), "--threads", str(n)], wine_env)
    baseline = os.path.abspath(args.baseline) if args.baseline else ""
    tools = {
        "replay (read + history)": replay(build),
        "polars readCSV": lambda n: (["node", os.path.join(HERE, "read_frame.mjs"), "polars", chart, str(n)], polars_env(n)),
        "duckdb read_csv": lambda n: (["node", os.path.join(HERE, "read_frame.mjs"), "duckdb", chart, str(n)], node_env),
        "pandas read_csv": lambda n: (["/usr/bin/python3", "-c",
                                       "import pandas, sys; print(len(pandas.read_csv(sys.argv[1])))", chart], None),
    }
    if baseline:
        tools["replay of the baseline"] = replay(baseline)
    # Wine's server and the file's pages warm before anything is timed.
    for name, make in tools.items():
        run(*make(threads[0]))

    print("side by side: %s, %.1f MB; medians of %d interleaved runs, whole processes; %d processors"
          % (chart, size / 1e6, args.runs, processors))
    rows = []
    for n in threads:
        before = load()
        times = {name: [] for name in tools}
        cpu = {name: [] for name in tools}
        replay_lines = []
        for _ in range(args.runs):
            for name, make in tools.items():
                seconds, processor, out = run(*make(n))
                times[name].append(seconds)
                cpu[name].append(processor)
                if name.startswith("replay"):
                    replay_lines = [l for l in out.splitlines() if l.startswith(("Read:", "Time:"))]
        after = load()
        medians = {name: statistics.median(values) for name, values in times.items()}
        rows.append((n, medians, before, after))
        print("\n%d thread(s); load average %s before, %s after" % (n, before, after))
        for name, values in times.items():
            print("  %-24s median %6.3f s (processor %6.3f s)   runs %s" % (
                name, medians[name], statistics.median(cpu[name]), " ".join("%.3f" % v for v in values)))
        polars = medians["polars readCSV"]
        print("  replay / polars %.2f, replay / duckdb %.2f, replay / pandas %.2f"
              % (medians["replay (read + history)"] / polars, medians["replay (read + history)"] / medians["duckdb read_csv"],
                 medians["replay (read + history)"] / medians["pandas read_csv"]))
        if baseline:
            print("  replay / replay of the baseline (%s) %.2f" % (baseline, medians["replay (read + history)"] /
                                                              medians["replay of the baseline"]))
        for line in replay_lines:
            print("  replay's own figures (last run): " + line[:110])

    extra = " replay of the baseline | replay / baseline |" if baseline else ""
    print("\n| threads | replay (read + history) | polars readCSV | duckdb read_csv | pandas read_csv | replay / polars |%s"
          " load before / after |" % extra)
    print("|---|---|---|---|---|---|---|" + ("---|---|" if baseline else ""))
    for n, m, before, after in rows:
        compared = (" %.3f s | %.2f |" % (m["replay of the baseline"], m["replay (read + history)"] / m["replay of the baseline"])
                    if baseline else "")
        print("| %d | %.3f s | %.3f s | %.3f s | %.3f s | %.2f |%s %s / %s |"
              % (n, m["replay (read + history)"], m["polars readCSV"], m["duckdb read_csv"], m["pandas read_csv"],
                 m["replay (read + history)"] / m["polars readCSV"], compared, before, after))


if __name__ == "__main__":
    main()
