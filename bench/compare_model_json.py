#!/usr/bin/env python3
"""Times Python's json on a payload file written by bench_model, as the reference figures.

Usage: compare_model_json.py PAYLOAD.json [REPEATS]
Prints one line per measurement: name, best time in milliseconds, throughput in MB/s.
"""
import json
import sys
import time


def best_of(repeats, action):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    path = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with open(path, "rb") as handle:
        raw = handle.read()
    text = raw.decode("utf-8")
    value = json.loads(text)
    megabytes = len(raw) / 1e6
    rows = [
        ("python json.loads(bytes)", best_of(repeats, lambda: json.loads(raw))),
        ("python json.loads(str)", best_of(repeats, lambda: json.loads(text))),
        ("python json.dumps compact sorted", best_of(repeats, lambda: json.dumps(value, sort_keys=True, separators=(",", ":")))),
        ("python json.dumps indent=2 sorted", best_of(repeats, lambda: json.dumps(value, sort_keys=True, indent=2, separators=(",", " : ")))),
    ]
    for name, seconds in rows:
        print(f"{name:40s} {seconds * 1000:9.1f} ms {megabytes / seconds:9.0f} MB/s")


if __name__ == "__main__":
    main()
