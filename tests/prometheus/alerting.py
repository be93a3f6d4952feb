#!/usr/bin/env python3
"""The shipped rules with the real parts: Debian's Prometheus scrapes a `forgeloom run` and a
`forgeloom serve` worker on simulated chains through a file-based service discovery list (the
way a fleet is listed) and evaluates the shipped rules; Debian's Alertmanager routes the alerts
to a small webhook receiver in this process.

While both chains answer, no alert fires. Then every listing of both chains fails (the
simulator's fault injection): ForgeloomListingsFailing reaches the receiver, firing, for each
worker; once the listings work again, its resolved notice arrives for each. The payloads are
checked: the alert's name, the worker's instance and the status.

The rules' windows and `for` durations are shortened here so the run takes a minute or two (the
shipped timings are tested by `promtool test rules`). Everything listens on the loopback only,
every wait ends on its condition within a bound, and every process is stopped by its id.

    tests/prometheus/alerting.py --build build/release
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scrape  # noqa: E402
from scrape import Chain, free_port, http  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RULES = os.path.join(HERE, "..", "..", "packaging", "prometheus", "forgeloom-rules.yml")
ALERT = "ForgeloomListingsFailing"
BOUND_S = 180  # generous: every wait ends as soon as its condition holds


def log(text):
    print(f"alerting: {text}", flush=True)


def wait_until(what, check, processes):
    """scrape's wait, with this script's longer bound and its name in a failure."""
    return scrape.wait_until(what, check, processes, bound=BOUND_S, who="alerting")


def shortened_rules(text):
    """The shipped rules with every range window at 15 seconds, every `for` at 5 seconds and
    each group evaluated every second."""
    text = re.sub(r"\[\d+[smh]\]", "[15s]", text)
    text = re.sub(r"(\n\s+for: )\S+", r"\g<1>5s", text)
    return re.sub(r"(\n  - name: \S+\n)", r"\1    interval: 1s\n", text)


class Receiver:
    """An Alertmanager webhook receiver on the loopback: keeps every payload it is sent."""

    def __init__(self):
        self.payloads = []
        self.lock = threading.Lock()
        receiver = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with receiver.lock:
                    receiver.payloads.append(json.loads(body))
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def alerts(self):
        """(payload status, alert name, instance, alert status) of every alert received."""
        with self.lock:
            return [(p["status"], a["labels"]["alertname"], a["labels"].get("instance"),
                     a["status"]) for p in self.payloads for a in p["alerts"]]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def set_listing_fault(chain, rate):
    """Every `query work orders` of the chain fails at this rate from its next run on: the
    simulator reads its configuration at each run."""
    path = os.path.join(chain.home, "sim-config.json")
    with open(path) as f:
        config = json.load(f)
    config.setdefault("faults", {})["query"] = {"fail": rate, "slow": 0}
    with open(path + ".new", "w") as f:
        json.dump(config, f)
    os.replace(path + ".new", path)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def query(port, expr):
    """The result list of an instant query."""
    status, _, body = http(port, "/api/v1/query?" + urllib.parse.urlencode({"query": expr}))
    if status != 200:
        raise ValueError(body)
    return json.loads(body)["data"]["result"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    args = parser.parse_args()
    forgeloom = os.path.abspath(os.path.join(args.build, "forgeloom"))
    sim = os.path.abspath(os.path.join(args.build, "tools", "velmorad-sim", "velmorad-sim"))
    for tool in ("prometheus", "prometheus-alertmanager"):
        if shutil.which(tool) is None:
            sys.exit(f"alerting: {tool} is not installed (Debian package {tool})")

    scratch = tempfile.mkdtemp(prefix="forgeloom-alerting.")
    started = []
    receiver = Receiver()
    try:
        serve_chain = Chain(scratch, "serve", sim)
        run_chain = Chain(scratch, "run", sim)
        serve_port, run_port = free_port(), free_port()
        serve_target, run_target = f"127.0.0.1:{serve_port}", f"127.0.0.1:{run_port}"

        write(os.path.join(serve_chain.work, "forgeloom-settings.json"), '{"poll_seconds": 1}')
        serve = subprocess.Popen(
            [forgeloom, "serve", "-home", serve_chain.home, "-worker", "validator", "-http",
             serve_target], cwd=serve_chain.work, env={**serve_chain.env, "FORGELOOM_START_LOOP": "1"},
            stdout=subprocess.DEVNULL)
        started.append(serve)
        run = subprocess.Popen(
            [forgeloom, "run", "-home", run_chain.home, "-worker", "validator", "-poll", "1s"],
            cwd=run_chain.work, env=dict(run_chain.env, FORGELOOM_METRICS_ADDR=run_target),
            stdout=subprocess.DEVNULL)
        started.append(run)
        processes = [("serve", serve), ("run", run)]

        am_port = free_port()
        am_config = write(os.path.join(scratch, "alertmanager.yml"), f"""\
route:
  receiver: hook
  group_by: [alertname, instance]
  group_wait: 1s
  group_interval: 1s
  repeat_interval: 1h
receivers:
  - name: hook
    webhook_configs:
      - url: http://127.0.0.1:{receiver.port}/
        send_resolved: true
""")
        alertmanager = subprocess.Popen(
            ["prometheus-alertmanager", f"--config.file={am_config}",
             f"--storage.path={os.path.join(scratch, 'alertmanager')}",
             f"--web.listen-address=127.0.0.1:{am_port}", "--cluster.listen-address="],
            stdout=open(os.path.join(scratch, "alertmanager.log"), "w"), stderr=subprocess.STDOUT)
        started.append(alertmanager)
        processes.append(("alertmanager", alertmanager))

        # The fleet's list: one file per host, as a configuration tool would write them.
        targets = os.path.join(scratch, "targets")
        os.makedirs(targets)
        for name, target in (("serve-host", serve_target), ("run-host", run_target)):
            write(os.path.join(targets, f"{name}.json"),
                  json.dumps([{"targets": [target], "labels": {"host": name}}]))
        with open(RULES) as f:
            write(os.path.join(scratch, "forgeloom-rules.yml"), shortened_rules(f.read()))
        prom_port = free_port()
        prom_config = write(os.path.join(scratch, "prometheus.yml"), f"""\
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files: [forgeloom-rules.yml]
alerting:
  alertmanagers:
    - static_configs:
        - targets: ['127.0.0.1:{am_port}']
scrape_configs:
  - job_name: forgeloom
    file_sd_configs:
      - files: ['{targets}/*.json']
""")
        prometheus = subprocess.Popen(
            ["prometheus", f"--config.file={prom_config}",
             f"--storage.tsdb.path={os.path.join(scratch, 'tsdb')}",
             f"--web.listen-address=127.0.0.1:{prom_port}"],
            stdout=open(os.path.join(scratch, "prometheus.log"), "w"), stderr=subprocess.STDOUT)
        started.append(prometheus)
        processes.append(("prometheus", prometheus))
        instances = {serve_target, run_target}

        # Healthy: both workers list, the rules see every listing read, and nothing fires.
        def healthy():
            ratios = query(prom_port, "job_instance:forgeloom_listings_failed:ratio_rate5m == 0")
            return True if {r["metric"]["instance"] for r in ratios} == instances else None

        wait_until("the rules to see both workers list", healthy, processes)
        firing = query(prom_port, "ALERTS")
        if firing or receiver.alerts():
            sys.exit(f"alerting: alerts on healthy workers: {firing} {receiver.alerts()}")
        log("both workers list and no alert fires")

        for chain in (serve_chain, run_chain):
            set_listing_fault(chain, 1)
        log("every listing now fails")

        def received(status):
            got = {(i, s) for p, name, i, s in receiver.alerts() if name == ALERT}
            return True if all((i, status) in got for i in instances) else None

        wait_until(f"{ALERT} firing for both workers", lambda: received("firing"), processes)
        log(f"{ALERT} reached the receiver, firing, for {sorted(instances)}")

        for chain in (serve_chain, run_chain):
            set_listing_fault(chain, 0)
        log("listings work again")
        wait_until(f"{ALERT} resolved for both workers", lambda: received("resolved"), processes)
        log(f"{ALERT} reached the receiver, resolved, for {sorted(instances)}")

        alerts = receiver.alerts()
        others = {(name, i) for _, name, i, _ in alerts if name != ALERT}
        if others:
            sys.exit(f"alerting: other alerts reached the receiver: {sorted(others)}")
        for payload_status, name, instance, status in alerts:
            if instance not in instances or payload_status != status:
                sys.exit(f"alerting: unexpected payload {payload_status} {name} {instance} {status}")
        # The firing notice of each worker came before its resolved one.
        for instance in instances:
            order = [s for _, _, i, s in alerts if i == instance]
            if order.index("firing") > order.index("resolved"):
                sys.exit(f"alerting: {instance} was resolved before it fired: {order}")
    finally:
        for proc in started:
            proc.terminate()
        for proc in started:
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
        receiver.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    log("ok")


if __name__ == "__main__":
    main()
