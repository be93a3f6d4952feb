#!/usr/bin/env python3
"""GET /api/status at 1, 10 and 100 concurrent connections: forgeloom's dashboard against the Go
net/http peer answering the same status document, alternating sides, several rounds.

usage: connections.py FORGELOOM PEERS_DIR OUT_JSON [ROUNDS] [SECONDS]

forgeloom runs as `serve` with the instant stand-in chain program first on PATH; its loop runs
one pass over 25 eligible orders first, so the status document carries a full feed, and the Go
peer is then seeded with forgeloom's own reply. Prints one line per measurement and writes all
figures to OUT_JSON.
"""

import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

CONCURRENCY = (1, 10, 100)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, method="GET"):
    request = urllib.request.Request(url, method=method, data=b"" if method == "POST" else None)
    with urllib.request.urlopen(request, timeout=5) as reply:
        return reply.read()


def wait_until(condition, bound=30.0):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        try:
            if condition():
                return True
        except OSError:
            pass
        time.sleep(0.1)
    return False


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def to_ms(text):
    # wrk's units, from microseconds to hours (a stalled peer can report minutes).
    value, unit = re.fullmatch(r"([\d.]+)(us|ms|s|m|h)", text).groups()
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0, "h": 3600000.0}[unit]


def wrk(url, connections, seconds):
    threads = min(2, connections)
    out = subprocess.run(["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--latency", url],
                         capture_output=True, text=True, check=True).stdout
    rate_found = re.search(r"Requests/sec:\s+([\d.]+)", out)
    p99_found = re.search(r"99%\s+(\S+)", out)
    if not rate_found or not p99_found or not re.fullmatch(r"[\d.]+(us|ms|s|m|h)", p99_found.group(1)):
        sys.exit(f"wrk gave no rate or 99th percentile at {connections} connections:\n{out}")
    rate = float(rate_found.group(1))
    p99 = to_ms(p99_found.group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rate, p99, int(errors.group(1)) if errors else 0


def start_forgeloom(binary, peers, work):
    chain = os.path.join(work, "chain")
    os.makedirs(chain)
    shutil.copy(os.path.join(peers, "bin", "fastchain"), os.path.join(chain, "velmorad"))
    listing = os.path.join(work, "listing.json")
    subprocess.run([sys.executable, os.path.join(peers, "gen_listing.py"), "25", "1", listing],
                   check=True, capture_output=True)
    port = free_port()
    env = dict(os.environ, PATH=chain + os.pathsep + os.environ["PATH"], FASTCHAIN_LISTING=listing)
    process = subprocess.Popen([binary, "serve", "-http", f"127.0.0.1:{port}", "-home", "/tmp/x",
                                "-worker", "w"], cwd=work, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    if not wait_until(lambda: get(base + "/api/status")):
        raise SystemExit("forgeloom serve did not answer")
    get(base + "/api/run/start", "POST")
    wait_until(lambda: len(json.loads(get(base + "/api/status"))["recent_actions"]) >= 50)
    get(base + "/api/run/stop", "POST")
    wait_until(lambda: not json.loads(get(base + "/api/status"))["running"])
    return process, base + "/api/status"


def start_peer(peers, work, seed):
    port = free_port()
    process = subprocess.Popen([os.path.join(peers, "bin", "statusserver-go"), "-http",
                                f"127.0.0.1:{port}", "-worker", "w", "-home", "/tmp/x", "-seed", seed],
                               cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = f"http://127.0.0.1:{port}/api/status"
    if not wait_until(lambda: get(url)):
        raise SystemExit("the Go peer did not answer")
    return process, url


def main():
    binary, peers, out_path = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    seconds = int(sys.argv[5]) if len(sys.argv) > 5 else 4
    work = tempfile.mkdtemp(prefix="forgeloom-connections.")
    processes = []
    try:
        fl, fl_url = start_forgeloom(binary, peers, work)
        processes.append(fl)
        seed = os.path.join(work, "status-seed.json")
        body = get(fl_url)
        with open(seed, "wb") as f:
            f.write(body)
        go, go_url = start_peer(peers, work, seed)
        processes.append(go)
        sides = {"forgeloom": (fl, fl_url), "go": (go, go_url)}
        results = {"body_bytes": {"forgeloom": len(body), "go": len(get(go_url))}, "levels": {}}
        for connections in CONCURRENCY:
            level = {side: {"rate": [], "p99_ms": [], "rss_kib": [], "errors": 0} for side in sides}
            for side, (_, url) in sides.items():
                wrk(url, connections, 1)  # warm-up, not recorded
            for r in range(rounds):
                order = ["forgeloom", "go"] if r % 2 == 0 else ["go", "forgeloom"]
                for side in order:
                    process, url = sides[side]
                    rate, p99, errors = wrk(url, connections, seconds)
                    figures = level[side]
                    figures["rate"].append(rate)
                    figures["p99_ms"].append(p99)
                    figures["rss_kib"].append(rss_kib(process.pid))
                    figures["errors"] += errors
                    print(f"  c={connections} round {r + 1}: {side} {rate:,.0f} req/s p99 {p99:.2f} ms "
                          f"RSS {figures['rss_kib'][-1]} KiB", flush=True)
            for side in sides:
                for key in ("rate", "p99_ms", "rss_kib"):
                    level[side][key + "_median"] = statistics.median(level[side][key])
            level["ratio"] = {
                key: statistics.median(f / g for f, g in zip(level["forgeloom"][key], level["go"][key]))
                for key in ("rate", "p99_ms", "rss_kib")
            }
            results["levels"][str(connections)] = level
        with open(out_path, "w") as f:
            json.dump(results, f, indent=2)
    finally:
        for process in processes:
            process.terminate()
            process.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
