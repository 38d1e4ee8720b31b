#!/usr/bin/env python3
"""Pans and zooms live pages with a real wheel: the project window against a bare GTK 4 window
moving the same web views, interleaved rounds, pinned to cores and under a load of its own.

Usage: compare_pan.py [options] BIN[=NAME] [BIN[=NAME] ...]
    BIN is a bench_pan executable; NAME labels its app runs (several builds side by side: a
    before and an after). Each round runs, in a new order, the app mode of every BIN and the
    bare window (the first BIN's), each in its own child under
    `dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp"`.
Options:
    --rounds=N        interleaved rounds (default 5)
    --action=pan|zoom (default pan)
    --pages=N         live pages (default 30)
    --cpus=LIST       taskset's core list for every run and the load (default: all cores)
    --load=K          K busy loops pinned to the same cores while the runs go (default 0);
                      each is bounded (it ends by itself after 30 minutes) and is stopped at the end
    --load-during=all|clicks
                      all (default): the loops run through every run, page loads included;
                      clicks: they start when a run's clicks start (the child says so on stderr)
                      and stop when it ends, so 60 pages load in the same time under any load
Printed: every run with the 1-minute load average before it, then per label the min and median
of each figure, and ratios against the bare window (fps: label / bare; intervals: label / bare).
A run is broken (printed, counted, left out of the figures) when not every click reached its
window, when no frame was drawn after the last one, or when its view did not end where it began:
its figures would describe a different pan. fps and worstIntervalMs are over the clicks;
movingFps and worstMovingMs over the whole move, until the frame that shows the last click
(lagMs after it was sent), so a window that falls behind the wheel is not flattered.
"""
import json
import os
import random
import re
import signal
import statistics
import subprocess
import sys

KEYS = ["fps", "worstIntervalMs", "medianIntervalMs", "mainCpuPerFrameMs", "processCpuPerFrameMs", "restMs",
        "movingFps", "worstMovingMs", "lagMs", "processCpuMovingMs"]
RATIOS = ["fps", "worstIntervalMs", "medianIntervalMs", "movingFps", "worstMovingMs"]


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def main():
    opts = {"rounds": "5", "action": "pan", "pages": "30", "cpus": "", "load": "0", "load-during": "all"}
    bins = []
    for arg in sys.argv[1:]:
        if arg.startswith("--") and "=" in arg:
            key, value = arg[2:].split("=", 1)
            if key not in opts:
                print(__doc__)
                return 2
            opts[key] = value
        else:
            path, _, name = arg.partition("=")
            bins.append((name or os.path.basename(path), path))
    if not bins:
        print(__doc__)
        return 2
    pin = ["taskset", "-c", opts["cpus"]] if opts["cpus"] else []
    if opts["load-during"] not in ("all", "clicks"):
        print(__doc__)
        return 2
    busy = []

    def start_load():
        for _ in range(int(opts["load"])):
            busy.append(subprocess.Popen(pin + ["timeout", "1800", "sh", "-c", "while :; do :; done"],
                                         start_new_session=True))

    def stop_load():
        for process in busy:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait()
        busy.clear()

    def run_child(command):
        """The child's stdout; with --load-during=clicks the loops run from its clicks to its end."""
        if opts["load-during"] == "all":
            done = subprocess.run(command, capture_output=True, text=True, timeout=900)
            return done.stdout, done.stderr
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        errors = []
        try:
            for line in child.stderr:
                errors.append(line)
                if "clicks start" in line and not busy:
                    start_load()
            out = child.stdout.read()
            child.wait(timeout=900)
        finally:
            stop_load()
            if child.poll() is None:
                child.kill()
                child.wait()
        return out, "".join(errors)

    if opts["load-during"] == "all":
        start_load()
    runs = [(name, path, "app") for name, path in bins] + [("bare", bins[0][1], "bare")]
    results = {}
    broken = {}
    loads = []
    rng = random.Random(72)
    try:
        for round_index in range(int(opts["rounds"])):
            order = runs[:]
            rng.shuffle(order)
            for name, path, mode in order:
                before = load()
                loads.append(before)
                command = pin + ["dbus-run-session", "--", "xvfb-run", "-a", "-s",
                                 "-screen 0 1920x1200x24 -nolisten tcp", path, "--mode=" + mode,
                                 "--action=" + opts["action"], "--pages=" + opts["pages"]]
                stdout, stderr = run_child(command)
                line = next((l for l in reversed(stdout.splitlines()) if l.startswith("{")), "")
                print(f"round {round_index} {name:8} load {before:5.2f} {line or 'failed: ' + stderr[-400:]}",
                      flush=True)
                if not line:
                    continue
                try:
                    # A figure the child could not compute prints as nan: read it as none.
                    figures = json.loads(re.sub(r"(?<=[:\[,])(-?)(nan|inf)\b", "null", line))
                except json.JSONDecodeError:
                    broken.setdefault(name, []).append(f"round {round_index}: unreadable line")
                    continue
                if not figures.get("failed") and not figures.get("broken") and any(figures.get(key) is None for key in KEYS):
                    figures["broken"] = "a figure could not be computed"
                if figures.get("failed"):
                    continue
                if figures.get("broken"):
                    broken.setdefault(name, []).append(f"round {round_index}: {figures['broken']}")
                    continue
                for key in KEYS:
                    results.setdefault(name, {}).setdefault(key, []).append(figures[key])
    finally:
        stop_load()
    print(f"\n{opts['action']}, {opts['pages']} pages, cores {opts['cpus'] or 'all'}, "
          f"{opts['load']} busy loops ({opts['load-during']}); 1-minute load {min(loads):.1f}-{max(loads):.1f}")
    summary = {}
    for name, figures in results.items():
        summary[name] = {key: (min(figures[key]), statistics.median(figures[key])) for key in KEYS}
        text = "  ".join(f"{key} {lo:.1f}/{med:.1f}" for key, (lo, med) in summary[name].items())
        print(f"{name:8} (min/median of {len(figures['fps'])} whole runs) {text}")
    for name, reasons in broken.items():
        print(f"{name:8} broken runs, left out: {len(reasons)} ({'; '.join(reasons)})")
    if "bare" in summary:
        bare = summary["bare"]
        for name in summary:
            if name == "bare":
                continue
            ratios = "  ".join(f"{key} {summary[name][key][0] / bare[key][0]:.2f}/{summary[name][key][1] / bare[key][1]:.2f}"
                               for key in RATIOS if bare[key][0] > 0)
            print(f"{name:8} / bare (min/median): {ratios}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
