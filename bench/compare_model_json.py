#!/usr/bin/env python3
"""Times Python JSON libraries on a payload file written by bench_model, as reference figures.

Usage: compare_model_json.py PAYLOAD.json [REPEATS]
    Prints one line per measurement: name, best time in milliseconds, throughput in MB/s.
Usage: compare_model_json.py PAYLOAD.json --one LIBRARY OPERATION
    Times one operation once and prints its milliseconds alone (bench_model calls this in each
    of its interleaved rounds). LIBRARY: json, ujson or rapidjson; OPERATION: loads (from the
    file's bytes) or dumps (project form: indent 2, sorted keys, as each library allows).
"""
import importlib
import json
import sys
import time


def dumps_for(library):
    if library == "json":
        return lambda value: json.dumps(value, sort_keys=True, indent=2, separators=(",", " : "))
    module = importlib.import_module(library)
    if library == "orjson":
        return lambda value: module.dumps(value, option=module.OPT_INDENT_2 | module.OPT_SORT_KEYS)
    if library == "ujson":
        # ujson escapes "/" as "\/" by default, as the project form does.
        return lambda value: module.dumps(value, sort_keys=True, indent=2, ensure_ascii=False)
    return lambda value: module.dumps(value, sort_keys=True, indent=2, ensure_ascii=False)


def loads_for(library):
    return (json if library == "json" else importlib.import_module(library)).loads


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def best_of(repeats, action):
    return min(timed(action) for _ in range(repeats))


def one(path, library, operation):
    with open(path, "rb") as handle:
        raw = handle.read()
    if operation == "loads":
        print(f"{timed(lambda: loads_for(library)(raw)) * 1000:.3f}")
    else:
        value = json.loads(raw)
        dumps = dumps_for(library)
        print(f"{timed(lambda: dumps(value)) * 1000:.3f}")


def main():
    path = sys.argv[1]
    if len(sys.argv) > 2 and sys.argv[2] == "--one":
        one(path, sys.argv[3], sys.argv[4])
        return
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
    for library in ("ujson", "rapidjson"):
        try:
            rows.append((f"python {library}.loads", best_of(repeats, lambda: loads_for(library)(raw))))
            rows.append((f"python {library}.dumps indent=2 sorted", best_of(repeats, lambda: dumps_for(library)(value))))
        except ImportError:
            pass
    for name, seconds in rows:
        print(f"{name:40s} {seconds * 1000:9.1f} ms {megabytes / seconds:9.0f} MB/s")


if __name__ == "__main__":
    main()
