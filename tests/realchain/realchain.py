#!/usr/bin/env python3
"""forgeloom against the real velmora node (tools/velmora-chain), end to end.

Each scenario gets its own single-validator network (its own folder, ports and HOME), so the
scenarios run side by side. Nothing waits for a fixed time to pass before it asserts: the
two-minute runs are the length of the work, and every check after them waits for its condition
with a generous bound.

    tests/realchain/realchain.py [--minutes M] [SCENARIO ...]

Scenarios: run, dashboard, two-workers, pages, node-restart (all by default). Needs
build/chain/velmorad (scripts/chain build) and build/release/forgeloom; FORGELOOM_BINARY and
VELMORAD name others. Exit status 0 when every scenario held; each failure is printed with the
evidence.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FORGELOOM = os.environ.get("FORGELOOM_BINARY", os.path.join(ROOT, "build/release/forgeloom"))
VELMORAD = os.environ.get("VELMORAD", os.path.join(ROOT, "build/chain/velmorad"))
CHAIN = os.path.join(ROOT, "scripts/chain")
SETTLED = ("ORDER_STATUS_VERIFIED", "ORDER_STATUS_PAID")


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def wait_until(what, probe, bound=120.0, every=1.0):
    """Polls probe until it returns a true value; fails after bound seconds."""
    deadline = time.monotonic() + bound
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed(f"gave up after {bound:.0f} s waiting for {what}")
        time.sleep(every)


def digest(spec_hash, key):
    return hashlib.sha256(f"{spec_hash}:{key}".encode()).hexdigest()


class Network:
    """A network made by scripts/chain in its own folder."""

    def __init__(self, scratch, name, *init_args):
        self.dir = os.path.join(scratch, name)
        self.home = os.path.join(self.dir, "net")
        os.makedirs(self.dir)
        self.env = dict(os.environ, HOME=self.dir, VELMORAD=VELMORAD,
                        PATH=os.path.dirname(VELMORAD) + os.pathsep + os.environ["PATH"])
        subprocess.run([CHAIN, "init", self.home, *init_args], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)
        values = dict(line.split("=", 1) for line in open(os.path.join(self.home, "node.env")).read().split())
        self.node, self.chain_id = values["NODE"], values["CHAIN_ID"]

    def start(self):
        subprocess.run([CHAIN, "start", self.home], env=self.env, check=True, stdout=subprocess.DEVNULL)

    def stop(self):
        subprocess.run([CHAIN, "stop", self.home], env=self.env, check=True, stdout=subprocess.DEVNULL)

    def velmorad(self, *args):
        done = subprocess.run([VELMORAD, *args], env=self.env, capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise Failed(f"velmorad {' '.join(args)}: exit {done.returncode}: {done.stderr.strip()[-400:]}")
        return done.stdout

    def query(self, *args):
        return json.loads(self.velmorad("query", *args, "--node", self.node, "--chain-id", self.chain_id,
                                        "--output", "json"))

    def all_pages(self, module, listing, key):
        """Every entry of a listing, read by offset in pages of 100 as a client would."""
        entries, offset = [], 0
        while True:
            page = self.query(module, listing, "--offset", str(offset), "--limit", "100")
            entries += page[key]
            offset += len(page[key])
            if not page["pagination"]["next_key"]:
                return entries
            check(page[key], f"{listing}: a page names a next key but holds nothing")

    def orders(self):
        return {order["id"]: order for order in self.all_pages("work", "orders", "orders")}

    def records(self):
        return {record["order_id"]: record for record in self.all_pages("energy", "records", "records")}

    def address(self, key):
        return self.velmorad("keys", "show", key, "--address", "--keyring-backend", "test",
                             "--home", self.home).strip()

    def height(self):
        status = json.load(urllib.request.urlopen(f"http://{self.node[len('tcp://'):]}/status", timeout=5))
        return int(status["result"]["sync_info"]["latest_block_height"])

    def wait_blocks(self, count):
        target = self.height() + count
        wait_until(f"height {target}", lambda: self.height() >= target, bound=30 + 5 * count)


class Console:
    """What a worker printed, read as its operator would."""

    COMMITTING = re.compile(r"^→ committing to order (\d+) ")
    SUBMITTED = re.compile(r"^✓ submitted result ([0-9a-f]{8})… for order (\d+)$")
    SWEEP = re.compile(r"^energy sweep: (\d+) recorded, (\d+) failed")
    def __init__(self, runs):
        """runs: (records the state file held at the run's start, what the run printed), in order."""
        text = "".join(printed for _, printed in runs)
        self.lines = text.splitlines()
        self.committing = [m.group(1) for m in map(self.COMMITTING.match, self.lines) if m]
        self.submitted = {m.group(2): m.group(1) for m in map(self.SUBMITTED.match, self.lines) if m}
        self.submit_lines = sum(1 for line in self.lines if self.SUBMITTED.match(line))
        # Records of an earlier run whose sweep line a kill cut off are in the state file the next
        # run starts from. So the count is what the latest run's state file held at its start and
        # the sweeps that run printed.
        self.recorded = 0
        if runs:
            at_start, printed = runs[-1]
            self.recorded = at_start + sum(int(m.group(1)) for m in map(self.SWEEP.match, printed.splitlines()) if m)
        self.poll_errors = [line for line in self.lines if line.startswith("poll error: ")]

    def unfinished(self):
        """Orders whose cycle printed its commit line and nothing after it (the last one, cut)."""
        cut = []
        for i, line in enumerate(self.lines):
            m = self.COMMITTING.match(line)
            if m and not any(other.startswith(("✓", "commit failed", "submit failed")) for other in self.lines[i + 1:]):
                cut.append(m.group(1))
        return cut


class Worker:
    """forgeloom run in its own folder (its state file lives there)."""

    def __init__(self, network, key, folder, *extra):
        self.network, self.key = network, key
        self.folder = os.path.join(network.dir, folder)
        os.makedirs(self.folder, exist_ok=True)
        self.extra = extra
        self.logs = []
        self.recorded_at_start = []  # the state file's records when each run started
        self.proc = None

    def start(self):
        log = open(os.path.join(self.folder, f"console-{len(self.logs)}.txt"), "w")
        self.logs.append(log.name)
        self.recorded_at_start.append(int(self.state().get("recorded") or 0))
        self.proc = subprocess.Popen(
            [FORGELOOM, "run", "-home", self.network.home, "-worker", self.key, "-node", self.network.node,
             "-chain-id", self.network.chain_id, "-poll", "2s", *self.extra],
            cwd=self.folder, env=self.network.env, stdout=log, stderr=subprocess.STDOUT)

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self, sig=signal.SIGINT):
        if not self.alive():
            return
        self.proc.send_signal(sig)
        try:
            self.proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failed(f"{self.key}: still running 120 s after signal {sig}")

    def console(self):
        return Console([(at_start, open(path).read()) for at_start, path in zip(self.recorded_at_start, self.logs)])

    def state(self):
        path = os.path.join(self.folder, "forgeloom-energy-state.json")
        return json.load(open(path)) if os.path.exists(path) else {}

    def cut_by_kill(self):
        """The order of a run ended by SIGKILL that it committed to but never stamped: its
        submit may have reached the chain with nothing left to write the energy entry. A kill
        can catch at most that one order; it is reported, not counted against the worker."""
        if len(self.logs) < 2:
            return frozenset()
        killed = open(self.logs[0]).read().splitlines()
        stamped = {m.group(1) for m in (re.match(r"^⏳ energy pending for order (\d+) ", line) for line in killed) if m}
        committing = [m.group(1) for m in map(Console.COMMITTING.match, killed) if m]
        return frozenset(committing[-1:]) - stamped

    def pending_ids(self):
        return {str(entry.get("order_id", key)) for key, entry in (self.state().get("pending") or {}).items()}


def mine(orders, address):
    return {oid: order for oid, order in orders.items() if order["worker"] == address}


def check_took_only_its_own(who, network, key, address, submitted):
    """Every order the worker reported as submitted is its own on the chain, with its digest."""
    orders = network.orders()
    for oid in submitted:
        order = orders.get(oid)
        check(order is not None, f"{who}: reported order {oid}, which the chain does not list")
        check(order["worker"] == address,
              f"{who}: reported order {oid} as submitted; the chain gave it to {order['worker'] or 'nobody'}")
        check(order["result"] == digest(order["spec_hash"], key),
              f"{who}: order {oid} holds result {order['result']!r} on the chain, not its digest")


def own_on_chain(network, address, exempt=frozenset()):
    """The orders with a result and the energy records that the chain shows as address's own,
    leaving out the orders in exempt."""
    orders, records = network.orders(), network.records()
    with_result = {oid for oid, order in mine(orders, address).items() if order["result"]}
    own_records = {oid for oid, record in records.items() if record["worker"] == address}
    return with_result - exempt, own_records - exempt


def counts_meet_the_chain(who, network, address, counts, exempt=frozenset()):
    """While the worker runs, its counts (submitted, recorded) come to equal what the chain
    shows as its own. A transaction between its admission and its block puts them a step apart
    for a moment, so this waits for the two to meet rather than comparing once."""
    seen = []

    def meet():
        submitted, recorded = counts()
        with_result, records = own_on_chain(network, address, exempt)
        seen[:] = [submitted, len(with_result), recorded, len(records)]
        return submitted == len(with_result) and recorded == len(records)

    try:
        wait_until(f"{who}'s counts to equal the chain's", meet, bound=120)
    except Failed:
        raise Failed(f"{who}: for 120 s its counts never met the chain's: it counted {seen[0]} submitted and "
                     f"{seen[2]} recorded, the chain holds {seen[1]} results and {seen[3]} records of its own")


def nothing_lost(who, network, address, state, exempt=frozenset()):
    """After the worker stopped: every order of its own with a result on the chain is recorded
    there or still pending in its state file, and the file's recorded count is the chain's."""
    network.wait_blocks(2)
    with_result, records = own_on_chain(network, address, exempt)
    pending = {str(entry.get("order_id", key)) for key, entry in (state.get("pending") or {}).items()}
    lost = sorted(with_result - records - pending, key=int)
    check(not lost, f"{who}: orders {lost} have a result on the chain but neither a record nor a pending entry")
    check(state.get("recorded", 0) == len(records),
          f"{who}: its state file counts {state.get('recorded', 0)} recorded, the chain holds {len(records)}")
    return with_result, records


def run_scenario(scratch, minutes):
    """forgeloom run for the given minutes against one node."""
    net = Network(scratch, "run", "--workers", "1", "--orders", "6", "--zk-share", "60")
    net.start()
    worker = Worker(net, "worker1", "work")
    try:
        address = net.address("worker1")
        worker.start()
        time.sleep(minutes * 60)  # the length of the run, not a wait for a condition
        check(worker.alive(), "run: forgeloom ended by itself")
        first = worker.console()
        check(first.submitted, "run: nothing submitted in the run")
        # Energy of every order submitted so far reaches the chain while the worker goes on.
        wait_until("records of the orders submitted in the run",
                   lambda: set(first.submitted) <= set(net.records()), bound=120)
        counts_meet_the_chain("run", net, address, lambda: (worker.console().submit_lines, worker.console().recorded))
        worker.stop()
        console = worker.console()
        with_result, records = nothing_lost("run", net, address, worker.state())
        check_took_only_its_own("run", net, "worker1", address, console.submitted)
        cut = console.unfinished()
        missing = [oid for oid in console.committing if oid not in with_result]
        check(set(missing) <= set(cut) and len(cut) <= 1,
              f"run: orders committed to without their result on the chain: {missing} (cut by the stop: {cut})")
        return f"{console.submit_lines} orders submitted, {len(records)} records, counts met the chain's"
    finally:
        if worker.alive():
            worker.stop(signal.SIGKILL)
        net.stop()


def http(port, path, method="GET"):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method, data=b"" if method == "POST" else None)
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.loads(reply.read() or b"null")


def dashboard_scenario(scratch, minutes):
    """forgeloom serve: the loop started and stopped through the API."""
    net = Network(scratch, "dashboard", "--workers", "1", "--orders", "6", "--zk-share", "60")
    net.start()
    serve = None
    try:
        address = net.address("worker1")
        folder = os.path.join(net.dir, "work")
        os.makedirs(folder)
        with open(os.path.join(folder, "forgeloom-settings.json"), "w") as f:
            json.dump({"poll_seconds": 2, "node": net.node, "chain_id": net.chain_id}, f)
        port = int(subprocess.check_output([sys.executable, "-c", "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])"]))
        log = open(os.path.join(folder, "serve.txt"), "w")
        serve = subprocess.Popen([FORGELOOM, "serve", "-home", net.home, "-worker", "worker1", "-http",
                                  f"127.0.0.1:{port}", "-node", net.node, "-chain-id", net.chain_id],
                                 cwd=folder, env=net.env, stdout=log, stderr=subprocess.STDOUT)

        def status():
            try:
                return http(port, "/api/status")
            except OSError:
                check(serve.poll() is None, "dashboard: forgeloom serve ended")
                return None

        wait_until("the dashboard to answer", status, bound=60)
        http(port, "/api/run/start", "POST")
        wait_until("the loop to run", lambda: (status() or {}).get("running"), bound=30)
        time.sleep(minutes * 60)  # the length of the run
        during = status()
        check(during["running"], f"dashboard: the loop stopped by itself: {during.get('last_error')}")
        check(during["submitted"] > 0, "dashboard: nothing submitted")
        feed_ids = set(re.findall(r"submitted result [0-9a-f]{8}… for order (\d+)",
                                  json.dumps(during["recent_actions"], ensure_ascii=False)))
        wait_until("records of the orders in the feed",
                   lambda: feed_ids <= set(net.records()), bound=120)
        counts_meet_the_chain("dashboard", net, address,
                              lambda: (lambda st: (st["submitted"], st["energy_recorded"]))(status()))
        http(port, "/api/run/stop", "POST")
        wait_until("the loop to stop", lambda: not (status() or {"running": True})["running"], bound=120)
        state_file = os.path.join(folder, "forgeloom-energy-state.json")
        pending = lambda: len(json.load(open(state_file)).get("pending") or {})
        # The cycle that a stop catches may stamp its entry after the status says stopped.
        wait_until("the status's pending count to equal the state file's",
                   lambda: status()["energy_pending"] == pending(), bound=60)
        after = status()
        serve.send_signal(signal.SIGINT)
        serve.wait(timeout=60)
        nothing_lost("dashboard", net, address, json.load(open(state_file)))
        check_took_only_its_own("dashboard", net, "worker1", address, feed_ids)
        return f"{after['submitted']} submitted, {after['energy_recorded']} records, counts equal the chain's"
    finally:
        if serve and serve.poll() is None:
            serve.send_signal(signal.SIGINT)
            try:
                serve.wait(timeout=60)
            except subprocess.TimeoutExpired:
                serve.kill()
        net.stop()


def two_workers_scenario(scratch, minutes):
    """Two keys in two folders against one node: every order has one worker, and neither
    reports an order the other won; one is killed and restarted halfway."""
    net = Network(scratch, "two", "--workers", "2", "--orders", "8", "--zk-share", "100",
                  "--order-every", "1", "--max-open", "6")
    net.start()
    workers = [Worker(net, "worker1", "w1"), Worker(net, "worker2", "w2")]
    try:
        addresses = {w.key: net.address(w.key) for w in workers}
        for w in workers:
            w.start()
        time.sleep(minutes * 30)  # half the run
        check(all(w.alive() for w in workers), "two-workers: a worker ended by itself")
        workers[1].stop(signal.SIGKILL)
        workers[1].start()
        time.sleep(minutes * 30)  # the other half
        failures = []
        cut = workers[1].cut_by_kill()
        for w in workers:
            try:
                exempt = w.cut_by_kill()
                counts_meet_the_chain(w.key, net, addresses[w.key],
                                      lambda w=w, exempt=exempt: (lambda c: (c.submit_lines - len(exempt & set(c.submitted)),
                                                                             c.recorded))(w.console()), exempt)
            except Failed as failure:
                failures.append(str(failure))
        for w in workers:
            w.stop()
        net.wait_blocks(2)
        orders = net.orders()
        for oid, order in orders.items():
            check(order["status"] == "ORDER_STATUS_OPEN" or order["worker"] in addresses.values(),
                  f"two-workers: order {oid} is {order['status']} with worker {order['worker']!r}")
        summary = []
        for w in workers:
            console = w.console()
            summary.append(f"{w.key} {console.submit_lines} submitted")
            # Both workers are checked, so a failure shows what each of them reported.
            for rule in (lambda: nothing_lost(w.key, net, addresses[w.key], w.state(), w.cut_by_kill()),
                         lambda: check_took_only_its_own(f"{w.key}", net, w.key, addresses[w.key], console.submitted)):
                try:
                    rule()
                except Failed as failure:
                    failures.append(str(failure))
        check(not failures, "; ".join(failures))
        return ", ".join(summary) + (f"; the kill caught order {sorted(cut)} between commit and stamp" if cut else "")
    finally:
        for w in workers:
            if w.alive():
                w.stop(signal.SIGKILL)
        net.stop()


def pages_scenario(scratch, minutes):
    """More than 100 orders: the proofs past the first page are worked too."""
    net = Network(scratch, "pages", "--workers", "1", "--orders", "150", "--zk-share", "8",
                  "--order-every", "0")
    net.start()
    worker = Worker(net, "worker1", "work")
    try:
        first = net.query("work", "orders")
        check(len(first["orders"]) == 100 and first["pagination"]["next_key"],
              f"pages: the first page holds {len(first['orders'])} orders and next key {first['pagination']['next_key']!r}")
        orders = net.orders()
        check(len(orders) == 150, f"pages: {len(orders)} orders listed in all pages, not 150")
        late = sorted((oid for oid, o in orders.items() if int(oid) > 100 and o["job_type"] == "JOB_ZK_PROOF"), key=int)
        check(late, "pages: no proof past the first page (choose another zk share)")
        address = net.address("worker1")
        worker.start()
        wait_until(f"results for the proofs past the first page {late}",
                   lambda: all(net.orders()[oid]["worker"] == address and net.orders()[oid]["result"] for oid in late),
                   bound=240, every=3)
        worker.stop()
        return f"proofs {late} past the first page worked"
    finally:
        if worker.alive():
            worker.stop(signal.SIGKILL)
        net.stop()


def node_restart_scenario(scratch, minutes):
    """The node stops for 20 s mid-run: the worker reports poll errors, goes on, and loses no
    pending energy entry."""
    net = Network(scratch, "restart", "--workers", "1", "--orders", "6", "--zk-share", "60")
    net.start()
    worker = Worker(net, "worker1", "work")
    try:
        address = net.address("worker1")
        worker.start()
        wait_until("a first submitted order", lambda: worker.console().submitted, bound=120)
        wait_until("a pending energy entry", lambda: worker.pending_ids(), bound=120)
        before = worker.console()
        net.stop()
        outage_started = time.monotonic()
        wait_until("a poll error during the outage", lambda: len(worker.console().poll_errors) > len(before.poll_errors), bound=60)
        time.sleep(max(0.0, 20 - (time.monotonic() - outage_started)))  # the outage lasts 20 s
        check(worker.alive(), "node-restart: forgeloom ended during the outage")
        net.start()
        submitted_before = set(worker.console().submitted)
        wait_until("a new order submitted after the restart",
                   lambda: set(worker.console().submitted) - submitted_before, bound=180)
        everything = set(worker.console().submitted)
        # A transaction the node admitted just before it stopped dies with its mempool: the order
        # keeps no result, and the worker, which took the admission as success, keeps its entry
        # pending (it is never settled). Those orders are told apart, and must stay pending.
        net.wait_blocks(2)
        orders = net.orders()
        dropped = {oid for oid in everything if not orders[oid]["result"]}
        wait_until("records of every order submitted that took",
                   lambda: everything - dropped <= set(net.records()), bound=180)
        exempt = frozenset(dropped)
        counts_meet_the_chain("node-restart", net, address,
                              lambda: (worker.console().submit_lines - len(dropped), worker.console().recorded), exempt)
        worker.stop()
        console = worker.console()
        nothing_lost("node-restart", net, address, worker.state())
        still_pending = worker.pending_ids()
        check(dropped <= still_pending, f"node-restart: orders {sorted(dropped - still_pending)} were submitted before the "
              "stop, never reached a block, and their entries are gone")
        note = f"; the stop dropped the admitted submits of orders {sorted(dropped)}, still pending" if dropped else ""
        return f"{len(console.poll_errors)} poll errors reported, {console.submit_lines} submitted, nothing lost{note}"
    finally:
        if worker.alive():
            worker.stop(signal.SIGKILL)
        net.stop()


SCENARIOS = {
    "run": run_scenario,
    "dashboard": dashboard_scenario,
    "two-workers": two_workers_scenario,
    "pages": pages_scenario,
    "node-restart": node_restart_scenario,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=2.0, help="length of the long runs")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    parser.add_argument("scenarios", nargs="*", metavar="SCENARIO")
    args = parser.parse_args()
    names = args.scenarios or list(SCENARIOS)
    unknown = [name for name in names if name not in SCENARIOS]
    if unknown:
        parser.error(f"unknown scenarios {unknown}; known: {', '.join(SCENARIOS)}")
    for path in (FORGELOOM, VELMORAD):
        if not os.access(path, os.X_OK):
            sys.exit(f"realchain: {path} missing (scripts/chain build; the release preset builds forgeloom)")
    scratch = tempfile.mkdtemp(prefix="forgeloom-realchain.")
    started = time.monotonic()
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(names)) as pool:
        futures = {pool.submit(SCENARIOS[name], scratch, args.minutes): name for name in names}
        for future in concurrent.futures.as_completed(futures):
            name = futures[future]
            try:
                print(f"ok   {name}: {future.result()}", flush=True)
            except Failed as failure:
                failures += 1
                print(f"FAIL {name}: {failure}", flush=True)
            except Exception:
                failures += 1
                print(f"FAIL {name}: {traceback.format_exc()}", flush=True)
    kept = f" (folders in {scratch})" if failures or args.keep else ""
    print(f"realchain: {len(names) - failures} of {len(names)} scenarios held in "
          f"{time.monotonic() - started:.0f} s{kept}")
    if not failures and not args.keep:
        shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
