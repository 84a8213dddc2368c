#!/usr/bin/env python3
"""Prints one table from Google Benchmark JSON files (and numpy_reference.py
output): work, our figure, peer figure, ratio. The ratio is our speed over the
peer's (above 1: ours is faster). Pairs come from bench/peers.txt."""
import json
import re
import sys
from pathlib import Path

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(paths):
    results = {}
    order = []
    for path in paths:
        text = Path(path).read_text()
        if path.endswith(".json"):
            for b in json.loads(text).get("benchmarks", []):
                if b.get("run_type") == "aggregate":
                    continue
                name = re.sub(r"/(real|manual)_time$", "", b["name"])
                if name == b["name"] and b.get("real_time") and b.get("cpu_time"):
                    # Rates of a benchmark timed on the CPU clock of its own
                    # thread flatter work done on other threads: every figure
                    # here is on the wall clock.
                    wall = b["cpu_time"] / b["real_time"]
                    for key in ["bytes_per_second", "items_per_second"] + counters(b):
                        if key in b:
                            b[key] *= wall
                results[name] = b
                order.append(name)
        else:  # numpy_reference.py: "<name>  <GB/s> GB/s"
            for line in text.splitlines():
                m = re.match(r"^(numpy .*?)\s+([\d.]+) Mpixel/s$", line)
                if m:
                    name = m.group(1).rstrip()
                    results[name] = {"Mpixel/s": float(m.group(2))}
                    order.append(name)
                    continue
                m = re.match(r"^(numpy .*?)\s+([\d.]+) GB/s$", line)
                if m:
                    name = m.group(1).rstrip()
                    results[name] = {"bytes_per_second": float(m.group(2)) * 1e9}
                    order.append(name)
    return results, order


def time_ns(b):
    return b["real_time"] * UNIT_NS.get(b.get("time_unit", "ns"), 1.0)


STANDARD = {"name", "run_name", "run_type", "family_index", "per_family_instance_index", "repetitions",
            "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit", "label",
            "bytes_per_second", "items_per_second", "aggregate_name", "error_occurred", "error_message"}


def counters(b):
    """The benchmark's own rate counters (such as "Mpixel/s")."""
    return [k for k, v in b.items() if k not in STANDARD and k.endswith("/s") and isinstance(v, (int, float))]


def figure(b, metric):
    if metric.startswith("counter:"):
        key = metric[len("counter:"):]
        return f"{b[key]:.3g} {key}"
    if metric == "bytes":
        return f"{b['bytes_per_second'] / 1e9:.2f} GB/s"
    if metric == "items":
        v = b["items_per_second"]
        return f"{v / 1e6:.2f} M/s" if v >= 1e5 else f"{v:.0f} /s"
    t = time_ns(b)
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if t >= scale:
            return f"{t / scale:.3g} {unit}"
    return f"{t:.3g} ns"


def metric_of(*bs):
    shared = set(counters(bs[0])).intersection(*(counters(b) for b in bs[1:]))
    if shared:
        return "counter:" + sorted(shared)[0]
    for key, metric in (("bytes_per_second", "bytes"), ("items_per_second", "items")):
        if all(key in b for b in bs):
            return metric
    return "time" if all("real_time" in b for b in bs) else None


def speed(b, metric):
    if metric.startswith("counter:"):
        return b[metric[len("counter:"):]]
    if metric == "bytes":
        return b["bytes_per_second"]
    if metric == "items":
        return b["items_per_second"]
    return 1.0 / time_ns(b)


def pairs(path):
    for line in Path(path).read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        work, ours, peer = (f.strip() for f in line.split("|"))
        yield work, re.compile(ours), peer


def fill(template, groups, label=""):
    text = re.sub(r"\{(\d+)\}", lambda m: groups[int(m.group(1)) - 1], template)
    return text.replace("{label}", label)


def main():
    peers_file, files = sys.argv[1], sys.argv[2:]
    results, order = load(files)
    rows = []
    named = set()
    for work, ours, peer in pairs(peers_file):
        for name in order:
            m = ours.fullmatch(name)
            if not m:
                continue
            peer_name = fill(peer, m.groups())
            named.update({name, peer_name})
            if peer_name not in results:
                continue
            a, b = results[name], results[peer_name]
            metric = metric_of(a, b)
            if metric is None:
                continue
            ratio = speed(a, metric) / speed(b, metric)
            rows.append((fill(work, m.groups(), a.get("label", "")), f"{figure(a, metric)}  {name}",
                         f"{figure(b, metric)}  {peer_name}", f"{ratio:.2f}"))
    for name in order:
        if name not in named and not name.startswith("numpy "):
            b = results[name]
            metric = metric_of(b)
            rows.append((name, figure(b, metric), "-", "-"))
    head = ("work", "ours", "peer", "ratio")
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(4)]
    line = lambda r: "  ".join(c.ljust(w) if i < 3 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths)))
    print(line(head))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))


if __name__ == "__main__":
    main()
