#!/usr/bin/env python3
"""Opens the big picture project with two builds of bench_pictures, interleaved in one run.

Usage: compare_opening.py BEFORE_BIN AFTER_BIN [ROUNDS [N [MODES]]]
    BEFORE_BIN and AFTER_BIN are two bench_pictures executables (a copy of an earlier build's,
    and the current one). Each round runs, in a new order, the `app` mode of both builds and
    the AFTER build's MODES (comma-separated, default peer,empty: the picture-widget peer and an
    empty window, the floor of a window's first frame); before and after take turns at running
    first. Every run is a child process
    (`--mode=X N`); the photos and the project must exist (run bench_pictures once with the same
    N). One run of AFTER_BIN is left out first, so that the measured runs find llvmpipe's
    shaders in Mesa's cache (in $XDG_CACHE_HOME; COMPARE_COLD=1 skips it). A mode written
    `app:K` runs the app with K places a batch (VANTORA_BENCH_BATCH: a page takes one, a picture
    two), to tune the batch size; BEFORE_BIN may be AFTER_BIN to compare batch sizes of one build
    only.
    COMPARE_MODE=window (or window-pages, pages) compares that mode of both builds instead of app.
    Printed: every run with the 1-minute load average before it, then per build and mode the
    min and median of each figure, and after / before ratios of the app's figures. Needs a
    display: run under xvfb-run (dbus-run-session for WebKit), e.g. with build/benchenv.sh.
"""
import json
import os
import random
import statistics
import subprocess
import sys

KEYS = ["seconds", "pssMiB", "canvasMadeMs", "cardsMadeMs", "firstFrameMs", "longestStallMs",
        "longestStallAfterFirstFrameMs", "longestStallFromOpenMs", "longestStallWhileOpeningMs", "redrawStallMs", "panStallMs",
        "cardFrames", "cardFrameMedianMs", "cardFrameMaxMs", "panFrameMedianMs", "canvasMadeCpuMs",
        "longestStallCpuAfterFirstFrameMs", "cardFrameCpuMedianMs", "cardFrameCpuMaxMs", "panFrameCpuMedianMs",
        "cardFramePaintCpuMedianMs", "panFramePaintCpuMedianMs"]


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    before, after = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    n = sys.argv[4] if len(sys.argv) > 4 else "100"
    modes = sys.argv[5].split(",") if len(sys.argv) > 5 else ["peer", "empty"]
    compared = os.environ.get("COMPARE_MODE", "app")
    runs = [("before", before, compared), ("after", after, compared)] + [("after", after, m) for m in modes if m]
    results = {}
    rng = random.Random(31)
    # One run left out first, so that every measured run finds Mesa's shader cache filled (as a
    # user's every launch but the first does); COMPARE_COLD=1 measures from an empty cache.
    if os.environ.get("COMPARE_COLD") != "1":
        subprocess.run([after, "--mode=" + compared, n], capture_output=True, text=True)
    for round_index in range(rounds):
        order = runs[:]
        rng.shuffle(order)
        # Before and after take turns at running first (the load drifts within a round).
        first, second = ("before", "after") if round_index % 2 == 0 else ("after", "before")
        at = {build: i for i, (build, _, mode) in enumerate(order) if mode == compared}
        if at[first] > at[second]:
            order[at[first]], order[at[second]] = order[at[second]], order[at[first]]
        for build, binary, mode in order:
            loadavg = load()
            env = dict(os.environ)
            name, _, batch = mode.partition(":")
            if batch:
                env["VANTORA_BENCH_BATCH"] = batch
            out = subprocess.run([binary, "--mode=" + name, n], capture_output=True, text=True, env=env).stdout
            lines = [line for line in out.splitlines() if line.startswith("{")]
            print(f"round {round_index + 1} load {loadavg} {build:6} {lines[-1] if lines else '(no result)'}", flush=True)
            if not lines:
                continue
            record = json.loads(lines[-1])
            if record.get("failed"):
                continue
            for key in KEYS:
                if key in record and record[key] >= 0:
                    results.setdefault((build, mode), {}).setdefault(key, []).append(record[key])
    print(f"\n{n} photos, {rounds} rounds, load average now {open('/proc/loadavg').read().strip()}")
    for (build, mode), figures in sorted(results.items()):
        print(f"{build} {mode}")
        for key in KEYS:
            if key in figures:
                values = figures[key]
                print(f"    {key:32} min {min(values):9.1f}  median {statistics.median(values):9.1f}")
    b, a = results.get(("before", compared), {}), results.get(("after", compared), {})
    print(f"after / before ({compared}):")
    for key in KEYS:
        if key in a and key in b and min(b[key]) > 0 and statistics.median(b[key]) > 0:
            print(f"    {key:32} min {min(a[key]) / min(b[key]):6.2f}  median {statistics.median(a[key]) / statistics.median(b[key]):6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
