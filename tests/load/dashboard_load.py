#!/usr/bin/env python3
"""Load on a running `forgeloom serve` whose loop works against the simulated chain.

While wrk hammers GET /api/status, this holds a pool of idle connections (reopened whenever the
server's header deadline closes them) and a few clients that trickle a request header a byte at a
time. Meanwhile it asks for the page's four resources once a second on fresh connections and
samples the server's resident memory. It fails when a page request is refused or goes
unanswered within the bound, when memory in the second half of the run rises beyond a generous
margin over the first half, or when the work loop stops making passes.

    dashboard_load.py --port P --pid PID --seconds S [--wrk PATH]

Only the Python 3 standard library; wrk is optional (without it the status route gets no load).
"""

import argparse
import http.client
import json
import re
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import threading
import time

PAGE_ROUTES = ["/", "/api/status", "/api/hardware", "/api/settings"]
# A generous bound: the machine may be busy with other builds besides this load.
ANSWER_BOUND_S = 10.0
# Flatness: the second half's median may exceed the first half's by this share plus this slack.
RSS_SHARE = 0.25
RSS_SLACK_KIB = 8 * 1024
SLOW_HEADER = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trickle: " + b"a" * 40 + b"\r\n\r\n"


def log(text):
    print("load: " + text, flush=True)


def request(port, method, path, body=None):
    """One request on a fresh connection: (status, body bytes, seconds)."""
    started = time.monotonic()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=ANSWER_BOUND_S)
    try:
        headers = {"Content-Type": "application/json"} if body is not None else {}
        connection.request(method, path, body=body, headers=headers)
        reply = connection.getresponse()
        data = reply.read()
        return reply.status, data, time.monotonic() - started
    finally:
        connection.close()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for pid %d" % pid)


class ConnectionPool(threading.Thread):
    """Idle connections kept open and slow clients trickling headers, on one selector."""

    def __init__(self, port, idle, slow, trickle_s):
        super().__init__(daemon=True)
        self.port = port
        self.idle_wanted = idle
        self.slow_wanted = slow
        self.trickle_s = trickle_s
        self.selector = selectors.DefaultSelector()
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.open_idle = 0
        self.reopened = 0
        self.slow_cut = 0  # slow clients the server closed before their header was complete
        self.slow_answered = 0  # slow clients that got a reply (their header made it in time)
        self.connect_errors = 0
        self.slow = []  # [socket, bytes sent, next send time]

    def connect(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.settimeout(5)
        try:
            sock.connect(("127.0.0.1", self.port))
        except OSError:
            sock.close()
            self.connect_errors += 1
            return None
        sock.setblocking(False)
        return sock

    def open_idle_connection(self):
        sock = self.connect()
        if sock is not None:
            self.selector.register(sock, selectors.EVENT_READ, "idle")
            with self.lock:
                self.open_idle += 1

    def open_slow_client(self):
        sock = self.connect()
        if sock is not None:
            self.selector.register(sock, selectors.EVENT_READ, "slow")
            self.slow.append([sock, 0, time.monotonic()])

    def close(self, sock, kind):
        self.selector.unregister(sock)
        sock.close()
        if kind == "idle":
            with self.lock:
                self.open_idle -= 1
                self.reopened += 1
        else:
            self.slow = [entry for entry in self.slow if entry[0] is not sock]

    def readable(self, sock, kind):
        try:
            data = sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if data and kind == "idle":
            return  # nothing is asked on an idle connection; nothing should come
        if kind == "slow":
            entry = next(e for e in self.slow if e[0] is sock)
            if data:
                self.slow_answered += 1
            elif entry[1] < len(SLOW_HEADER):
                self.slow_cut += 1
        self.close(sock, kind)

    def trickle(self):
        now = time.monotonic()
        for entry in list(self.slow):
            sock, sent, due = entry
            if now < due or sent >= len(SLOW_HEADER):
                continue
            try:
                sock.send(SLOW_HEADER[sent:sent + 1])
                entry[1] += 1
                entry[2] = now + self.trickle_s
            except OSError:
                self.slow_cut += 1
                self.close(sock, "slow")

    def run(self):
        while not self.stop.is_set():
            while self.open_idle < self.idle_wanted and not self.stop.is_set():
                before = self.connect_errors
                self.open_idle_connection()
                if self.connect_errors > before:
                    break
            while len(self.slow) < self.slow_wanted:
                self.open_slow_client()
                if not self.slow:
                    break
            for key, _ in self.selector.select(timeout=0.05):
                self.readable(key.fileobj, key.data)
            self.trickle()
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()


class Prober(threading.Thread):
    """The page's requests, once a second, with their latencies."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.stop = threading.Event()
        self.latencies = {route: [] for route in PAGE_ROUTES}
        self.failures = []

    def run(self):
        while not self.stop.is_set():
            for route in PAGE_ROUTES:
                try:
                    status, body, seconds = request(self.port, "GET", route)
                except OSError as error:
                    self.failures.append("%s: %s" % (route, error))
                    continue
                if status != 200 or not body:
                    self.failures.append("%s: status %d" % (route, status))
                    continue
                if route != "/":
                    json.loads(body)
                self.latencies[route].append(seconds)
            self.stop.wait(1.0)


def run_wrk(wrk, port, seconds, result):
    command = [wrk, "-t2", "-c64", "-d%ds" % seconds, "--latency",
               "http://127.0.0.1:%d/api/status" % port]
    done = subprocess.run(command, capture_output=True, text=True)
    result["output"] = done.stdout + done.stderr
    result["status"] = done.returncode


def wrk_figures(output):
    figures = {}
    match = re.search(r"Requests/sec:\s+([\d.]+)", output)
    if match:
        figures["requests_per_s"] = float(match.group(1))
    match = re.search(r"(\d+) requests in", output)
    if match:
        figures["requests"] = int(match.group(1))
    match = re.search(r"Latency\s+(\S+)\s+(\S+)\s+(\S+)", output)
    if match:
        figures["latency_avg"], figures["latency_max"] = match.group(1), match.group(3)
    match = re.search(r"99%\s+(\S+)", output)
    if match:
        figures["latency_p99"] = match.group(1)
    match = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
    figures["non_2xx"] = int(match.group(1)) if match else 0
    match = re.search(r"Socket errors: (.*)", output)
    figures["socket_errors"] = match.group(1) if match else "none"
    return figures


def status_of(port):
    status, body, _ = request(port, "GET", "/api/status")
    if status != 200:
        raise RuntimeError("status route answered %d" % status)
    return json.loads(body)


def quantile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--seconds", type=int, default=25)
    parser.add_argument("--wrk", default="")
    parser.add_argument("--idle", type=int, default=1000)
    parser.add_argument("--slow", type=int, default=8)
    args = parser.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = min(hard, max(soft, args.idle + args.slow + 512))
    resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))

    status, body, _ = request(args.port, "POST", "/api/run/start")
    if status != 200:
        sys.exit("load: start answered %d: %s" % (status, body))
    before = status_of(args.port)

    pool = ConnectionPool(args.port, args.idle, args.slow, trickle_s=0.5)
    prober = Prober(args.port)
    wrk_result = {}
    wrk_thread = None
    if args.wrk:
        wrk_thread = threading.Thread(target=run_wrk,
                                      args=(args.wrk, args.port, args.seconds, wrk_result))
    pool.start()
    prober.start()
    if wrk_thread:
        wrk_thread.start()

    # Memory from a fifth of the run on, once the pools are full and wrk is going; the rest is
    # split in halves.
    started = time.monotonic()
    warm_up = args.seconds / 5
    samples = []
    idle_held = []
    while time.monotonic() - started < args.seconds:
        time.sleep(0.25)
        if time.monotonic() - started >= warm_up:
            samples.append(rss_kib(args.pid))
            with pool.lock:
                idle_held.append(pool.open_idle)
    pool.stop.set()
    prober.stop.set()
    if wrk_thread:
        wrk_thread.join()
    pool.join()
    prober.join()
    after = status_of(args.port)

    failures = list(prober.failures)
    half = len(samples) // 2
    first, second = samples[:half], samples[half:]
    if not first or not second:
        failures.append("too few memory samples: %d" % len(samples))
    else:
        first_median = statistics.median(first)
        second_median = statistics.median(second)
        log("RSS first half: median %.1f MiB (%.1f..%.1f), second half: median %.1f MiB "
            "(%.1f..%.1f), %d samples" % (
                first_median / 1024, min(first) / 1024, max(first) / 1024,
                second_median / 1024, min(second) / 1024, max(second) / 1024, len(samples)))
        allowed = first_median * (1 + RSS_SHARE) + RSS_SLACK_KIB
        if second_median > allowed:
            failures.append("memory grew: second-half median %d KiB > allowed %d KiB" %
                            (second_median, allowed))

    for route in PAGE_ROUTES:
        times = prober.latencies[route]
        if not times:
            failures.append("%s was never answered" % route)
            continue
        log("GET %-14s %3d answers, latency median %.1f ms, p95 %.1f ms, max %.1f ms" % (
            route, len(times), statistics.median(times) * 1000, quantile(times, 0.95) * 1000,
            max(times) * 1000))

    log("idle connections held: min %d, median %d (wanted %d); reopened after the server "
        "closed them: %d; connect errors: %d" % (
            min(idle_held, default=0), statistics.median(idle_held) if idle_held else 0,
            args.idle, pool.reopened, pool.connect_errors))
    log("slow-header clients: %d cut off before their header was whole, %d answered" % (
        pool.slow_cut, pool.slow_answered))
    # The server's header deadline closes a whole batch at once and the pool reopens them, so a
    # sample may fall in between: the median tells whether the pool was held.
    if not idle_held or statistics.median(idle_held) < args.idle * 0.9:
        failures.append("could not hold the idle connections (median %s)" %
                        (statistics.median(idle_held) if idle_held else "none"))

    if wrk_thread:
        figures = wrk_figures(wrk_result.get("output", ""))
        log("wrk on /api/status: %s" % ", ".join("%s %s" % kv for kv in sorted(figures.items())))
        if wrk_result.get("status") != 0 or "requests" not in figures:
            failures.append("wrk failed: " + wrk_result.get("output", "")[-400:])
        elif figures["non_2xx"]:
            failures.append("wrk saw %d answers other than 200" % figures["non_2xx"])

    log("loop: orders_seen %d -> %d, submitted %d -> %d, errors %d -> %d, energy recorded %d, "
        "last poll %s" % (before["orders_seen"], after["orders_seen"], before["submitted"],
                          after["submitted"], before["errors"], after["errors"],
                          after["energy_recorded"], after.get("last_poll")))
    # Each pass sets the poll time (whole seconds), so a loop that kept working shows a later one.
    if not after["running"] or after.get("last_poll") in (None, before.get("last_poll")):
        failures.append("the work loop stopped making passes (last poll %s)" %
                        after.get("last_poll"))

    for failure in failures:
        log("FAILED: " + failure)
    if failures:
        sys.exit(1)
    log("passed")


if __name__ == "__main__":
    main()
