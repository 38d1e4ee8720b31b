#!/usr/bin/env python3
"""Compares the canvas figures of two builds of the benchmarks, interleaved in one run.

Usage: compare_builds.py BEFORE_DIR AFTER_DIR [ROUNDS [PROGRAMS]]
    BEFORE_DIR and AFTER_DIR hold bench_gestures, bench_links and bench_canvas (a copy of an
    earlier build's bench/ folder, and the current one). Each round runs every program of both
    builds, one after the other, the order alternating from round to round, so that load from
    elsewhere falls on both alike. Each program's own figure (its median over its own rounds) is
    one sample (PROGRAMS, comma-separated, runs only those); printed are the min and median of the
    samples per build and their ratios (after / before). Needs a display: run under xvfb-run
    (dbus-run-session for WebKit).

    bench_gestures runs five rounds of its own in both builds: builds from before it took a round
    count always run five, and a median over fewer rounds is a different figure. Its first round
    is not like the others: the marquee selects each card it sweeps for the first time in the
    canvas's life, and each card makes its toolbar then (the arrangement bar is shown for the
    first time too), so one round alone measures that one-time making, several times the
    steady cost.

The figures:
    drag, marquee          bench_gestures: the gesture's own work per frame-clock tick (three
                           input steps and the preview) at 500 frames without pages, and with
                           30 live pages (medians of its rounds). A marquee sample is one whole
                           sweep out and back (a fixed count of ticks); an earlier build's
                           benchmark sampled a fixed time, whose work depends on the frame
                           rate, so it needs the same sample built in before it is compared
    zoom with links        bench_links: the main thread's time for one zoom step at 300 cards
                           and 300 links (median); likewise one live drag step and the drag's
                           end (the store write) with links, and both on the same canvas
                           without links (the floor); zoom step and drag end at 100 / 100
    comment edit at 2,000  bench_canvas BM_CommentEditRefresh: one store change (a comment
                           edited) and the refresh it causes, 2,000 comments (min of 7)
    first projection 500   bench_canvas BM_FirstProjection: every card and comment row made
                           for 500 frames (mean of 3)
"""
import os
import re
import statistics
import subprocess
import sys

NUMBER = r"([0-9.]+)"


def gestures(text):
    out = {}
    m = re.search(r"frame drag\s+ticks/s.*?gesture work/tick min [0-9.]+ ms median " + NUMBER, text)
    if m:
        out["drag, 500 frames / 30 live (ms/tick)"] = float(m.group(1))
    m = re.search(r"marquee\s+ticks/s.*?gesture work/tick min [0-9.]+ ms median " + NUMBER, text)
    if m:
        out["marquee, 500 frames / 30 live (ms/tick)"] = float(m.group(1))
    m = re.search(r"\s500 frames: drag min [0-9.]+ ms median " + NUMBER + r" ms \| marquee min [0-9.]+ ms median " + NUMBER,
                  text)
    if m:
        out["drag, 500 frames no pages (ms/tick)"] = float(m.group(1))
        out["marquee, 500 frames no pages (ms/tick)"] = float(m.group(2))
    return out


def step_median(block, step):
    """The median of a bench_links step's main-thread time in one block of its output."""
    m = re.search(re.escape(step) + r"\s+main thread min\s+[0-9.]+\s+median\s+" + NUMBER, block)
    return float(m.group(1)) if m else None


def links(text):
    out = {}
    _, _, rest = text.partition("100 cards / 100 links")
    small, _, large = rest.partition("300 cards / 300 links")
    for block, step, name in [
        (small, "zoom step", "zoom step, 100 cards / 100 links (ms)"),
        (small, "frame drag end (store write)", "drag end with links, 100 / 100 (ms)"),
        (large, "zoom step", "zoom step, 300 cards / 300 links (ms)"),
        (large, "frame drag step (live)", "drag step with links, 300 / 300 (ms)"),
        (large, "frame drag end (store write)", "drag end with links, 300 / 300 (ms)"),
    ]:
        value = step_median(block, step)
        if value is not None:
            out[name] = value
    m = re.search(r"floor, the same canvas without links: zoom step median " + NUMBER + r" ms.*?drag end median " + NUMBER,
                  large)
    if m:
        out["floor: zoom step, 300 cards no links (ms)"] = float(m.group(1))
        out["floor: drag end, 300 cards no links (ms)"] = float(m.group(2))
    return out


def canvas(text):
    out = {}
    m = re.search(r"BM_CommentEditRefresh/2000/repeats:7_min\s+" + NUMBER + r" ms", text)
    if m:
        out["comment edit, 2,000 comments (ms)"] = float(m.group(1))
    m = re.search(r"BM_FirstProjection/500/iterations:3\s+" + NUMBER + r" ms", text)
    if m:
        out["first projection, 500 frames (ms)"] = float(m.group(1))
    return out


GESTURE_ROUNDS = "5"  # what bench_gestures ran before the count was an argument

PROGRAMS = [
    ("bench_gestures", [GESTURE_ROUNDS], gestures),
    ("bench_links", ["5"], links),
    ("bench_canvas", ["--benchmark_filter=BM_FirstProjection|BM_CommentEditRefresh"], canvas),
]


def run(folder, program, args, parse):
    result = subprocess.run([os.path.join(folder, program)] + args, capture_output=True, text=True, timeout=900)
    figures = parse(result.stdout)
    if not figures:
        sys.stderr.write(f"{folder}/{program}: no figures\n{result.stdout[-2000:]}\n{result.stderr[-2000:]}\n")
    return figures


def main():
    before, after = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    chosen = sys.argv[4].split(",") if len(sys.argv) > 4 else None
    programs = [(name, args, parse) for name, args, parse in PROGRAMS if not chosen or name in chosen]
    samples = {before: {}, after: {}}
    for r in range(rounds):
        for program, args, parse in programs:
            order = [before, after] if (r % 2 == 0) else [after, before]
            for folder in order:
                for name, value in run(folder, program, args, parse).items():
                    samples[folder].setdefault(name, []).append(value)
        print(f"round {r + 1} of {rounds} done", file=sys.stderr, flush=True)
    with open("/proc/loadavg") as f:
        load = f.read().strip()
    print(f"\nBefore {before} against after {after}, {rounds} interleaved rounds; load average at the end: {load}")
    print(f"  {'':44} {'before min':>10} {'median':>8} {'after min':>10} {'median':>8} {'min ×':>6} {'med ×':>6}")
    for name in samples[before]:
        b = samples[before].get(name, [])
        a = samples[after].get(name, [])
        if not a or not b:
            continue
        bm, bd, am, ad = min(b), statistics.median(b), min(a), statistics.median(a)
        print(f"  {name:44} {bm:10.3f} {bd:8.3f} {am:10.3f} {ad:8.3f} {am / bm:6.2f} {ad / bd:6.2f}")


if __name__ == "__main__":
    main()
