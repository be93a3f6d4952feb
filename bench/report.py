#!/usr/bin/env python3
"""Writes bench/README.md from one run of scripts/bench.

usage: report.py RESULTS_DIR > bench/README.md

RESULTS_DIR holds machine.json, one Google Benchmark JSON file per micro-benchmark program,
peers.txt (the Go peers' harness output) and connections.json (bench/connections.py).
"""

import json
import os
import re
import sys

UNIT_TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}


def load_json(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


class Bench:
    """The runs of one Google Benchmark program, by name."""

    def __init__(self, doc):
        self.runs = {}
        for run in (doc or {}).get("benchmarks", []):
            if run.get("run_type", "iteration") == "iteration":
                self.runs[run["name"]] = run

    def find(self, name):
        """The run called `name`, or `name` followed by its options ("/real_time", ...)."""
        if name in self.runs:
            return self.runs[name]
        for full, run in self.runs.items():
            if full.startswith(name + "/") and not full[len(name) + 1].isdigit():
                return run
        return None

    def ms(self, name):
        run = self.find(name)
        if run is None or run.get("error_occurred"):
            return None
        return run["real_time"] * UNIT_TO_MS[run["time_unit"]]

    def counter(self, name, key):
        run = self.find(name)
        return None if run is None or run.get("error_occurred") else run.get(key)


def fmt_ms(value):
    if value is None:
        return "n/a"
    if value < 0.1:
        return f"{value * 1000:.1f} µs"
    if value < 10:
        return f"{value:.2f} ms"
    return f"{value:.1f} ms"


def ratio(a, b, digits=2):
    if a is None or b is None or b == 0:
        return "n/a"
    return f"{a / b:.{digits}f}"


def growth(values):
    """How each step of 10x more work multiplied the cost, e.g. '9.8x, 10.4x'."""
    steps = [ratio(b, a, 1) + "x" for a, b in zip(values, values[1:]) if a and b]
    return ", ".join(steps) if steps else "n/a"


def machine_section(m):
    lines = ["## Machine", ""]
    lines.append(f"- measured {m['date']} with `scripts/bench`, {m['duration_s']} s in all")
    lines.append(f"- {m['cpu']}, {m['cores']} cores, {m['memory_gib']} GiB, Linux {m['kernel']}")
    lines.append(f"- load average {m['load_start']} at the start and {m['load_end']} at the end "
                 "(1/5/15 min)" + (": a busy machine, so absolute figures are depressed and only "
                                   "the ratios mean much" if m["busy"] else ""))
    lines.append(f"- {m['compiler']}, build type RelWithDebInfo (`-O2 -g`); Go peers: {m['go']}")
    lines.append(f"- forgeloom commit {m['commit']}")
    return lines


def runner_section(b):
    bare, runner = b.ms("BM_BareSpawnReadWait"), b.ms("BM_RunnerTxCall")
    return [
        "## Chain runs: the runner against a bare spawn (`runner_bench`)", "",
        "A `tx` call through `newRunner` (PATH lookup, posix_spawn, stdout read whole, reply decoded)",
        "against a bare posix_spawn + read + waitpid loop of the same tiny program.", "",
        "| bare spawn loop | runner | ratio (goal <= 1.15) |", "|---|---|---|",
        f"| {fmt_ms(bare)} | {fmt_ms(runner)} | {ratio(runner, bare)} |",
    ]


def parse_section(b):
    lines = [
        "## Listing decode: `parseOrders` against Boost.JSON's own parse (`parse_orders_bench`)", "",
        "`parseOrders` binds straight into the records; Boost.JSON's `parse` builds a DOM of the same",
        "text. Listings of the chain's shape, a third of the orders eligible, from 1x to 100x.", "",
        "| orders | text | parseOrders | Boost DOM parse | speed ratio (goal >= 0.6) | memory held, x text (Boost) |",
        "|---|---|---|---|---|---|",
    ]
    ours, theirs = [], []
    for n in (520, 5200, 52000):
        a, d = b.ms(f"BM_ParseOrdersScaled/{n}"), b.ms(f"BM_BoostDomParseScaled/{n}")
        ours.append(a)
        theirs.append(d)
        text = b.counter(f"BM_ParseOrdersScaled/{n}", "text_MB")
        held = b.counter(f"BM_ParseOrdersScaled/{n}", "held_x")
        held_boost = b.counter(f"BM_BoostDomParseScaled/{n}", "held_x")
        mb_s = f" ({text / a * 1000:.0f} MB/s)" if a and text else ""
        lines.append(f"| {n:,} | {text:.2f} MB | {fmt_ms(a)}{mb_s} | {fmt_ms(d)} | {ratio(d, a)} | "
                     f"{held:.2f} ({held_boost:.2f}) |" if text and held and held_boost else
                     f"| {n:,} | n/a | {fmt_ms(a)} | {fmt_ms(d)} | {ratio(d, a)} | n/a |")
    lines += ["", f"Growth per 10x orders: parseOrders {growth(ours)}; Boost {growth(theirs)} "
              "(10.0x is linear).", ""]
    none_a = b.ms("BM_ParseOrders/orders_50000_none_eligible")
    none_d = b.ms("BM_BoostDomParse/orders_50000_none_eligible")
    lines.append(f"The run loop's case, 50,000 orders and none eligible: {fmt_ms(none_a)} against "
                 f"{fmt_ms(none_d)} (speed ratio {ratio(none_d, none_a)}).")
    bare, run, whole = b.ms("BM_BareListingRun"), b.ms("BM_RunnerListing"), b.ms("BM_ListingPass")
    lines += ["", "One whole pass over that listing against the instant stand-in chain program:", "",
              "| bare spawn and read of the 9.7 MB | the runner's listing run | listing run + decode + eligibility |",
              "|---|---|---|",
              f"| {fmt_ms(bare)} | {fmt_ms(run)} (x{ratio(run, bare)}) | {fmt_ms(whole)} (x{ratio(whole, bare)}) |"]
    return lines


def pages_section(b):
    one, paged = b.ms("BM_PassOneAnswer"), b.ms("BM_PassPagesOf1000")
    return [
        "## Listing pages: 50 pages against one answer (`listing_pages_bench`)", "",
        "The pass's own cost of reading a 50,000-order listing whole (`listOrders`: runs, decoding,",
        "merging the pages) and testing every order for eligibility, against an in-process chain",
        "that hands out canned pages, so no child process is counted.", "",
        "| one answer | 50 pages of 1,000 | ratio (goal <= 1.2) |", "|---|---|---|",
        f"| {fmt_ms(one)} | {fmt_ms(paged)} | {ratio(paged, one)} |",
    ]


def energy_section(b, w):
    lines = [
        "## Energy store: a stamp against writing the same bytes (`energy_store_bench`)", "",
        "One stamp adds an entry and replaces the state file crash-safe (temporary file, fsync, rename,",
        "folder fsync); its peer writes and flushes the same number of bytes to one file. A sweep in",
        "which nothing is settled must run no child process. From 1x to 100x pending entries.", "",
        "| pending | state file | stamp | write + fsync of the same bytes | ratio (goal <= 1.5 at 10,000) | sweep, nothing settled |",
        "|---|---|---|---|---|---|",
    ]
    stamps, sweeps = [], []
    for n in (100, 1000, 10000):
        stamp, plain = b.ms(f"BM_Stamp/{n}"), b.ms(f"BM_WriteAndFlushSameBytes/{n}")
        sweep = b.ms(f"BM_SweepNothingSettled/{n}")
        size = b.counter(f"BM_WriteAndFlushSameBytes/{n}", "file_bytes")
        stamps.append(stamp)
        sweeps.append(sweep)
        size_text = f"{size / 1e6:.2f} MB" if size else "n/a"
        lines.append(f"| {n:,} | {size_text} | {fmt_ms(stamp)} | {fmt_ms(plain)} | {ratio(stamp, plain)} | "
                     f"{fmt_ms(sweep)} |")
    lines += ["", f"Growth per 10x entries: stamp {growth(stamps)}, sweep {growth(sweeps)}.", ""]
    encode, write, both = (w.ms("BM_EncodeState"), w.ms("BM_WriteStateToDisk"), w.ms("BM_EncodeAndWriteState"))
    lines.append("The store keeps each entry's encoded text between writes, so a stamp encodes only the "
                 f"new entry. Encoding a whole 10,000-entry document afresh (`state_write_bench`) takes "
                 f"{fmt_ms(encode)}; writing it {fmt_ms(write)}; both {fmt_ms(both)}.")
    return lines


def peers_section(text):
    lines = ["## Against the Go peers (`../shared/peers/bench.sh`)", "",
             "The loop (`run`, chain runs per second, 200 eligible orders), the 50,000-order pass, the",
             "dashboard's `GET /api/status` under wrk (2 threads, 32 connections, both sides answering the",
             "same bytes) and the start of `run -h`; five rounds, alternating sides, medians of the",
             "per-round ratios (see the harness's README for every detail). Goals: loop >= 1, pass time",
             "<= 0.125 of the peer's, requests/s >= 2, p99 below the peer's, RSS idle and after load",
             "under a third of the peer's.", ""]
    if not text:
        return lines + ["Not run: the peers folder or its tools were missing."]
    table = re.search(r"(forgeloom vs Go peer:.*?ratios:[^\n]*)", text, re.S)
    rounds = re.findall(r"^  (round \d+:.*)$", text, re.M)
    lines += ["```", table.group(1) if table else text[-3000:], "```"]
    if rounds:
        lines += ["", "Rounds as they ran (a, b, c and d, in that order):", "", "```"] + rounds + ["```"]
    return lines


def connections_section(c):
    lines = ["## Dashboard from 1 to 100 connections (`bench/connections.py`)", "",
             "wrk on `GET /api/status` at 1, 10 and 100 connections against forgeloom and the Go peer",
             "serving the same document; medians of the rounds, ratios forgeloom / peer per round.", ""]
    if not c:
        return lines + ["Not run."]
    lines += ["| connections | forgeloom req/s | peer req/s | ratio | p99 forgeloom | p99 peer | ratio | "
              "RSS forgeloom | RSS peer | ratio |", "|---|---|---|---|---|---|---|---|---|---|"]
    for level, f in c["levels"].items():
        fl, go, r = f["forgeloom"], f["go"], f["ratio"]
        lines.append(f"| {level} | {fl['rate_median']:,.0f} | {go['rate_median']:,.0f} | {r['rate']:.2f} | "
                     f"{fl['p99_ms_median']:.2f} ms | {go['p99_ms_median']:.2f} ms | {r['p99_ms']:.2f} | "
                     f"{fl['rss_kib_median']:,.0f} KiB | {go['rss_kib_median']:,.0f} KiB | {r['rss_kib']:.2f} |")
    errors = sum(f[s]["errors"] for f in c["levels"].values() for s in ("forgeloom", "go"))
    lines += ["", f"Body: {c['body_bytes']['forgeloom']:,} bytes on both sides; non-2xx replies: {errors}."]
    return lines


def main():
    out = sys.argv[1]
    machine = load_json(os.path.join(out, "machine.json"))
    peers_text = None
    if os.path.exists(os.path.join(out, "peers.txt")):
        with open(os.path.join(out, "peers.txt")) as f:
            peers_text = f.read()
    sections = [
        ["# Benchmarks", "",
         "One report, written by `scripts/bench` from one run (about 15 minutes): every figure stands",
         "beside its peer, measured in the same run, as a ratio. The machines here are shared and",
         "noisy, so absolute times move by 2x between runs; the ratios are what to read. Regenerate with",
         "", "    scripts/bench", "",
         "It installs what it needs (Go 1.19, wrk, hyperfine from Debian), builds the release, runs the",
         "micro-benchmarks in `bench/` (Google Benchmark), the Go peers' harness in `../shared/peers` and",
         "`bench/connections.py`, and rewrites this file with `bench/report.py`. Raw results stay in",
         "`build/bench/`."],
        machine_section(machine),
        runner_section(Bench(load_json(os.path.join(out, "runner_bench.json")))),
        parse_section(Bench(load_json(os.path.join(out, "parse_orders_bench.json")))),
        pages_section(Bench(load_json(os.path.join(out, "listing_pages_bench.json")))),
        energy_section(Bench(load_json(os.path.join(out, "energy_store_bench.json"))),
                       Bench(load_json(os.path.join(out, "state_write_bench.json")))),
        peers_section(peers_text),
        connections_section(load_json(os.path.join(out, "connections.json"))),
    ]
    # The real node's section (scripts/bench chain) is kept as it was written.
    readme_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "README.md")
    if os.path.exists(readme_path):
        with open(readme_path) as f:
            kept = re.search(r"<!-- chain race: begin -->.*?<!-- chain race: end -->", f.read(), re.S)
        if kept:
            sections.append([kept.group(0)])
    notes_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notes.md")
    if os.path.exists(notes_path):
        with open(notes_path) as f:
            sections.append([f.read().rstrip("\n")])
    print("\n\n".join("\n".join(section) for section in sections))


if __name__ == "__main__":
    main()
