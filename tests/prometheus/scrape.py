#!/usr/bin/env python3
"""The metrics with the real parts: `promtool check metrics` accepts what `forgeloom serve` and
`forgeloom run` (FORGELOOM_METRICS_ADDR) answer at /metrics, and a real Prometheus server that
scrapes both while they work against the simulated chain reports the submitted counter they
report themselves.

Each worker gets a simulated chain of its own, where every new order is an open
zero-knowledge-proof order. Counters are compared once they stand still (the dashboard's loop is
stopped; `run` polls once an hour after its first pass), so the check waits for a condition and
never for a length of time.

    tests/prometheus/scrape.py --build build/release
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

BOUND_S = 60  # generous: every wait ends as soon as its condition holds


def log(text):
    print(f"metrics: {text}", flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http(port, path, method="GET", timeout=5):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method, data=None)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as reply:
            return reply.status, dict(reply.headers), reply.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read().decode()


def wait_until(what, check, processes=(), bound=BOUND_S, who="metrics"):
    """Calls check until it gives a value other than None; fails after bound seconds or when
    one of the processes ended. who names the script in the failure."""
    until = time.monotonic() + bound
    while True:
        try:
            value = check()
        except (OSError, ValueError, KeyError):
            value = None
        if value is not None:
            return value
        for name, proc in processes:
            if proc.poll() is not None:
                sys.exit(f"{who}: {name} ended early (status {proc.returncode}) waiting for {what}")
        if time.monotonic() > until:
            sys.exit(f"{who}: gave up waiting for {what}")
        time.sleep(0.2)


def sample(text, name):
    """The value of an unlabelled sample in an exposition."""
    for line in text.splitlines():
        if line.startswith(name + " "):
            return float(line.split()[1])
    return None


class Chain:
    """A fresh simulated chain in its own home, with velmorad-sim on PATH as `velmorad`."""

    def __init__(self, scratch, name, sim):
        self.home = os.path.join(scratch, name, "home")
        self.work = os.path.join(scratch, name, "work")
        bindir = os.path.join(scratch, name, "bin")
        os.makedirs(self.work)
        os.makedirs(bindir)
        os.symlink(sim, os.path.join(bindir, "velmorad"))
        self.env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
                        VELMORAD_SIM_HOME=self.home)
        self.env.pop("FORGELOOM_METRICS_ADDR", None)
        subprocess.run(["velmorad", "sim", "init", "--home", self.home, "--key", "validator",
                        "--block-time", "200ms", "--order-every", "500ms", "--zk-share", "1",
                        "--rival-share", "0"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)

    def has_open_order(self):
        listing = subprocess.run(["velmorad", "query", "work", "orders", "--node", "n",
                                  "--chain-id", "velmoradev-1", "--output", "json"],
                                 env=self.env, check=True, capture_output=True, text=True).stdout
        orders = json.loads(listing)
        if isinstance(orders, dict):
            orders = orders.get("orders") or []
        return True if any(o.get("status") == "ORDER_STATUS_OPEN" for o in orders) else None


class Prometheus:
    def __init__(self, scratch, jobs):
        self.port = free_port()
        config = os.path.join(scratch, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n")
            for job, port in jobs.items():
                f.write(f"  - job_name: {job}\n    static_configs:\n"
                        f"      - targets: ['127.0.0.1:{port}']\n")
        self.log = open(os.path.join(scratch, "prometheus.log"), "w")
        self.proc = subprocess.Popen(
            ["prometheus", f"--config.file={config}",
             f"--storage.tsdb.path={os.path.join(scratch, 'tsdb')}",
             f"--web.listen-address=127.0.0.1:{self.port}"],
            stdout=self.log, stderr=subprocess.STDOUT)
        wait_until("Prometheus to be ready",
                   lambda: True if http(self.port, "/-/ready")[0] == 200 else None,
                   [("prometheus", self.proc)])

    def value(self, query):
        """The single value of an instant query, or None while it has none."""
        status, _, body = http(self.port, "/api/v1/query?" + urllib.parse.urlencode({"query": query}))
        if status != 200:
            return None
        result = json.loads(body)["data"]["result"]
        return float(result[0]["value"][1]) if len(result) == 1 else None


def promtool_check(name, text):
    checked = subprocess.run(["promtool", "check", "metrics"], input=text, text=True,
                             capture_output=True)
    if checked.returncode != 0:
        sys.exit(f"metrics: promtool refuses the {name} reply:\n{checked.stdout}{checked.stderr}\n"
                 f"--- reply ---\n{text}")
    log(f"promtool accepts the {name} reply")


def agree(name, prometheus, job, own_value):
    """Waits until Prometheus' submitted counter for the job equals the worker's own figure read
    right after it, and is not zero."""
    query = f'forgeloom_orders_submitted_total{{job="{job}"}}'

    def check():
        scraped = prometheus.value(query)
        own = own_value()
        return (scraped, own) if scraped is not None and scraped == own and own >= 1 else None

    scraped, own = wait_until(f"Prometheus to agree with {name}", check)
    log(f"Prometheus reports {name} submitted={scraped:g}, {name} itself {own:g}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    args = parser.parse_args()
    forgeloom = os.path.abspath(os.path.join(args.build, "forgeloom"))
    sim = os.path.abspath(os.path.join(args.build, "tools", "velmorad-sim", "velmorad-sim"))
    for tool in ("promtool", "prometheus"):
        if shutil.which(tool) is None:
            sys.exit(f"metrics: {tool} is not installed (Debian package prometheus)")

    scratch = tempfile.mkdtemp(prefix="forgeloom-metrics.")
    started = []
    try:
        serve_chain = Chain(scratch, "serve", sim)
        run_chain = Chain(scratch, "run", sim)
        serve_port, run_port = free_port(), free_port()

        with open(os.path.join(serve_chain.work, "forgeloom-settings.json"), "w") as f:
            f.write('{"poll_seconds": 1}')
        serve = subprocess.Popen(
            [forgeloom, "serve", "-home", serve_chain.home, "-worker", "validator", "-http",
             f"127.0.0.1:{serve_port}"], cwd=serve_chain.work, env=serve_chain.env,
            stdout=subprocess.DEVNULL)
        started.append(serve)
        # run works the orders open at its first pass, then waits an hour: its counters stand.
        wait_until("an open order on run's chain", run_chain.has_open_order)
        run = subprocess.Popen(
            [forgeloom, "run", "-home", run_chain.home, "-worker", "validator", "-poll", "1h"],
            cwd=run_chain.work, env=dict(run_chain.env, FORGELOOM_METRICS_ADDR=f"127.0.0.1:{run_port}"),
            stdout=subprocess.DEVNULL)
        started.append(run)
        workers = [("serve", serve), ("run", run)]

        prometheus = Prometheus(scratch, {"forgeloom-serve": serve_port, "forgeloom-run": run_port})
        started.append(prometheus.proc)
        workers.append(("prometheus", prometheus.proc))

        status = lambda: json.loads(http(serve_port, "/api/status")[2])
        wait_until("serve to listen", lambda: status(), workers)
        http(serve_port, "/api/run/start", method="POST")
        wait_until("serve to submit", lambda: True if status()["submitted"] >= 1 else None, workers)
        wait_until("Prometheus to scrape serve's running loop", lambda: prometheus.value(
            'max_over_time(forgeloom_loop_running{job="forgeloom-serve"}[5m]) == 1'), workers)

        run_metrics = lambda: http(run_port, "/metrics")[2]
        wait_until("run to submit",
                   lambda: True if (sample(run_metrics(), "forgeloom_orders_submitted_total") or 0)
                   >= 1 else None, workers)

        for name, port in (("serve", serve_port), ("run", run_port)):
            code, headers, text = http(port, "/metrics")
            if code != 200 or headers.get("Content-Type") != "text/plain; version=0.0.4; charset=utf-8":
                sys.exit(f"metrics: {name} answered {code} {headers.get('Content-Type')}")
            promtool_check(name, text)

        # The dashboard's loop stops after the pass in flight; from then on its counter stands.
        http(serve_port, "/api/run/stop", method="POST")
        agree("serve", prometheus, "forgeloom-serve", lambda: float(status()["submitted"]))
        agree("run", prometheus, "forgeloom-run",
              lambda: sample(run_metrics(), "forgeloom_orders_submitted_total"))
    finally:
        for proc in started:
            proc.terminate()
        for proc in started:
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(scratch, ignore_errors=True)
    log("ok")


if __name__ == "__main__":
    main()
