#!/usr/bin/env python3
"""forgeloom against the real velmora node (tools/velmora-chain), end to end.

Each scenario gets its own single-validator network (its own folder, ports and HOME), so the
scenarios run side by side. Nothing waits for a fixed time to pass before it asserts: the
two-minute runs are the length of the work, and every check after them waits for its condition
with a generous bound.

    tests/realchain/realchain.py [--minutes M | --seconds S] [SCENARIO ...]

Scenarios: run, dashboard, two-workers, pages, node-restart (all by default), and soak (by name
only: two workers, three node restarts and two SIGKILLs of each worker in the run's length).
Each compares the worker's counts and state file with the chain at a quiet point after a
graceful stop. Needs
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


class Cycle:
    """One order's cycle as a worker's console told it: the commit, the submit, the stamp.
    A step is None until a line settles it, then "ok", "failed", "failed in block" or
    "unconfirmed" (admitted, its block not seen)."""

    def __init__(self, order):
        self.order, self.commit, self.submit, self.digest, self.stamped = order, None, None, None, False

    def ended(self):
        """A cycle ends with a step that did not take (or is left unconfirmed), or with its stamp."""
        return self.commit not in (None, "ok") or self.submit not in (None, "ok") or self.stamped


class Console:
    """What a worker printed over all its lives, read as its operator would. Each life's lines
    are its own (a process counts from zero), so the counts are those of every life together."""

    COMMITTING = re.compile(r"^→ committing to order (\d+) ")
    COMMIT_FAILED = re.compile(r"^commit failed: (.*)$")
    SUBMIT_FAILED = re.compile(r"^submit failed: (.*)$")
    SUBMITTED = re.compile(r"^✓ submitted result ([0-9a-f]{8})… for order (\d+)$")
    PENDING = re.compile(r"^⏳ energy pending for order (\d+) ")
    SWEEP = re.compile(r"^energy sweep: (\d+) recorded, (\d+) failed$")
    UNCONFIRMED = re.compile(r"^(commit|submit|energy record) for order (\d+) not confirmed in a block: (.+)$")
    RESOLVED = re.compile(r"^(commit|submit|energy record) for order (\d+) "
                          r"(confirmed in block \d+|failed in block \d+|will never be in a block) \(tx [0-9A-Fa-f]+\)$")
    FAILED_IN_BLOCK = "tx failed in block "

    def __init__(self, lives):
        """lives: (the state file's records at the life's start, what it printed, whether a
        SIGKILL ended it), in order."""
        self.lines = []
        self.cycles = []  # every cycle of every life, in order
        self.latest = {}  # order -> its latest cycle, over all lives
        self.cut = set()  # orders whose cycle a SIGKILL may have cut short (the last of a killed life)
        self.unended = []  # cycles with no end that no kill explains
        self.unconfirmed = {}  # (step, order) -> reason, while the worker has not resolved it
        self.resolved = []  # (step, order, what the chain said)
        self.commits_failed_in_block = 0
        self.poll_errors = []
        self.sweeps_recorded = []  # per life: the records its sweep lines counted
        self.sweeps_failed = 0
        self.recorded_at_start = [at_start for at_start, _, _ in lives]
        for _, printed, killed in lives:
            self._read_life(printed.splitlines(), killed)

    def _read_life(self, lines, killed):
        self.lines += lines
        current, recorded = None, 0
        touched = []  # the cycles this life printed a line of, in the order of their last line

        def touch(cycle):
            if cycle in touched:
                touched.remove(cycle)
            touched.append(cycle)
            return cycle

        for line in lines:
            if m := self.COMMITTING.match(line):
                current = self.latest[m.group(1)] = touch(Cycle(m.group(1)))
                self.cycles.append(current)
            elif m := self.RESOLVED.match(line):
                # The chain answered for a step kept unconfirmed (in this life or an earlier one):
                # the step's own lines follow, as they would have in its cycle.
                step, order = m.group(1), m.group(2)
                self.unconfirmed.pop((step, order), None)
                self.resolved.append((step, order, m.group(3)))
                if step != "energy record" and order in self.latest:
                    current = touch(self.latest[order])
                    if step == "commit" and m.group(3).startswith("confirmed"):
                        current.commit = "ok"
            elif m := self.COMMIT_FAILED.match(line):
                if current:
                    touch(current).commit = "failed in block" if m.group(1).startswith(self.FAILED_IN_BLOCK) else "failed"
                    self.commits_failed_in_block += current.commit == "failed in block"
            elif m := self.SUBMIT_FAILED.match(line):
                if current:
                    touch(current).commit = "ok"
                    current.submit = "failed in block" if m.group(1).startswith(self.FAILED_IN_BLOCK) else "failed"
            elif m := self.SUBMITTED.match(line):
                if cycle := self.latest.get(m.group(2)):
                    touch(cycle).commit, cycle.submit, cycle.digest = "ok", "ok", m.group(1)
            elif m := self.PENDING.match(line):
                if cycle := self.latest.get(m.group(1)):
                    touch(cycle).stamped = True
            elif m := self.UNCONFIRMED.match(line):
                step, order = m.group(1), m.group(2)
                self.unconfirmed[(step, order)] = m.group(3)
                if step != "energy record" and (cycle := self.latest.get(order)):
                    touch(cycle)
                    if step == "commit":
                        cycle.commit = "unconfirmed"
                    else:
                        cycle.commit, cycle.submit = "ok", "unconfirmed"
            elif m := self.SWEEP.match(line):
                recorded += int(m.group(1))
                self.sweeps_failed += int(m.group(2))
            elif line.startswith("poll error: "):
                self.poll_errors.append(line)
        # A graceful stop lets the cycle in flight end; a SIGKILL may cut the last one (and the
        # lines still on their way to the file), so only that cycle may stay without an end.
        for i, cycle in enumerate(touched):
            if not cycle.ended():
                if killed and i == len(touched) - 1:
                    self.cut.add(cycle.order)
                else:
                    self.unended.append(cycle.order)
        self.sweeps_recorded.append(recorded)

    def committed(self):
        """Orders whose commit the worker counted as taken."""
        return {c.order for c in self.cycles if c.commit == "ok"}

    def submitted(self):
        """Orders whose submit the worker counted as taken, with the digest's start it printed."""
        return {c.order: c.digest for c in self.cycles if c.submit == "ok"}

    def submitted_orders(self):
        return set(self.submitted())


class Worker:
    """forgeloom run in its own folder (its state file lives there), over one or more lives."""

    def __init__(self, network, key, folder, *extra, env=None):
        self.network, self.key = network, key
        self.folder = os.path.join(network.dir, folder)
        os.makedirs(self.folder, exist_ok=True)
        self.extra = extra
        self.env = env or network.env
        self.logs = []
        self.recorded_at_start = []  # the state file's records when each life started
        self.killed = []  # whether a SIGKILL ended each life
        self.proc = None

    def start(self):
        log = open(os.path.join(self.folder, f"console-{len(self.logs)}.txt"), "w")
        self.logs.append(log.name)
        self.recorded_at_start.append(int(self.state().get("recorded") or 0))
        self.killed.append(False)
        self.proc = subprocess.Popen(
            [FORGELOOM, "run", "-home", self.network.home, "-worker", self.key, "-node", self.network.node,
             "-chain-id", self.network.chain_id, "-poll", "2s", *self.extra],
            cwd=self.folder, env=self.env, stdout=log, stderr=subprocess.STDOUT)

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        """A graceful stop: the cycle in flight ends, then the process."""
        if not self.alive():
            return
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.kill()
            raise Failed(f"{self.key}: still running 120 s after SIGINT")

    def kill(self):
        if not self.alive():
            return
        self.proc.kill()
        self.proc.wait()
        self.killed[-1] = True

    def life(self):
        """What the current life printed so far."""
        return open(self.logs[-1]).read() if self.logs else ""

    def console(self):
        return Console([(at_start, open(path).read(), killed)
                        for at_start, path, killed in zip(self.recorded_at_start, self.logs, self.killed)])

    def state(self):
        path = os.path.join(self.folder, "forgeloom-energy-state.json")
        return json.load(open(path)) if os.path.exists(path) else {}

    def pending_ids(self):
        return pending_ids(self.state())


def pending_ids(state):
    return {str(entry.get("order_id", key)) for key, entry in (state.get("pending") or {}).items()}


def node_stopper(network, folder):
    """A velmorad for the worker's PATH that is the node's program, except that the first
    transaction the node admits once `arm()` was called stops the node before the reply goes
    back: the transaction sits in the mempool of a node that goes down, as in a restart at the
    worst moment. The returned function arms it; `fired()` tells the words of the caught run."""
    folder = os.path.join(network.dir, folder)
    os.makedirs(folder)
    script = os.path.join(folder, "velmorad")
    with open(script, "w") as f:
        f.write(f"""#!/usr/bin/env bash
real={VELMORAD!r}
folder={folder!r}
pidfile={os.path.join(network.home, 'node.pid')!r}
[ "${{1:-}}" = tx ] && [ -e "$folder/armed" ] || exec "$real" "$@"
out=$(mktemp) err=$(mktemp)
"$real" "$@" >"$out" 2>"$err"
status=$?
# Only an admitted broadcast (code 0 with a hash) is caught, and only by the run that claims
# the armed file.
if [ $status = 0 ] && grep -q '"code":0[,}}]' "$out" && grep -q '"txhash":"[0-9A-Fa-f]' "$out" &&
  mv "$folder/armed" "$folder/claimed.$$" 2>/dev/null; then
  pid=$(cat "$pidfile")
  kill -TERM "$pid"
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  printf '%s\\n' "$*" >"$folder/claimed.$$"
  mv "$folder/claimed.$$" "$folder/fired"
fi
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit $status
""")
    os.chmod(script, 0o755)
    env = dict(network.env, PATH=folder + os.pathsep + network.env["PATH"])

    class Stopper:
        def arm(self):
            for name in ("fired",):
                if os.path.exists(os.path.join(folder, name)):
                    os.remove(os.path.join(folder, name))
            open(os.path.join(folder, "armed"), "w").close()

        def fired(self):
            path = os.path.join(folder, "fired")
            return open(path).read().strip() if os.path.exists(path) else None

    return env, Stopper()


def mine(orders, address):
    return {oid: order for oid, order in orders.items() if order["worker"] == address}


def settle_unconfirmed(who, worker_console, bound=240):
    """Waits until the worker has asked again about every step it printed as unconfirmed and the
    chain's answer settled it; the worker runs meanwhile."""
    seen = {}

    def settled():
        seen.clear()
        seen.update(worker_console().unconfirmed)
        return not seen

    try:
        wait_until(f"{who} to settle its unconfirmed steps", settled, bound=bound)
    except Failed:
        raise Failed(f"{who}: steps still unconfirmed after {bound} s: {sorted(seen)}")


def records_follow(who, network, address, submitted, bound=120):
    """While the worker runs: every order it counted as submitted so far that the chain holds as
    its own with a result gets its energy record (the chain settles an order a few blocks after
    its result, and the worker's next sweep records it)."""
    waiting = []

    def recorded():
        orders, records = network.orders(), network.records()
        taken = {oid for oid in submitted if (orders.get(oid) or {}).get("worker") == address and orders[oid]["result"]}
        waiting[:] = sorted(taken - set(records), key=int)
        return not waiting

    try:
        wait_until(f"{who}'s records", recorded, bound=bound)
    except Failed:
        raise Failed(f"{who}: after {bound} s the chain holds no record of its settled orders {waiting}")


def agrees_with_chain(who, network, key, address, console, state):
    """At a quiet point after a graceful stop: what the worker counted over all its lives is what
    the chain holds as its own, and its state file's figures are the chain's.

    Exact, except for the one order a SIGKILL may have cut between a broadcast and its line (the
    last cycle of a killed life): the chain may hold that step without a line for it. Such an
    order may be missing from the counts, never added to them, and no other order may differ."""
    network.wait_blocks(2)
    orders, records = network.orders(), network.records()
    own = mine(orders, address)
    with_result = {oid for oid, order in own.items() if order["result"]}
    own_records = {oid for oid, record in records.items() if record["worker"] == address}
    committed, submitted = console.committed(), console.submitted()
    cut = console.cut
    problems = []
    if console.unended:
        problems.append(f"cycles of orders {console.unended} printed no end, and no kill cut them")
    if console.unconfirmed:
        problems.append(f"steps left unconfirmed: {sorted(console.unconfirmed)}")
    wrong = [f"{oid} ({shown}…, the chain holds {own[oid]['result'][:8] + '…' if own[oid]['result'] else 'none'})"
             for oid, shown in submitted.items() if oid in own
             and (own[oid]["result"] != digest(own[oid]["spec_hash"], key) or not own[oid]["result"].startswith(shown))]
    if wrong:
        problems.append(f"counted orders submitted with results the chain does not hold: {', '.join(wrong)}")
    for what, counted, chain in (("committed", committed, set(own)), ("submitted", set(submitted), with_result)):
        extra = sorted(counted - chain, key=int)
        uncounted = sorted(chain - counted - cut, key=int)
        if extra:
            problems.append(f"counted {what} orders {extra} that the chain does not hold as its own")
        if uncounted:
            problems.append(f"the chain holds its {what} orders {uncounted}, which it never counted")
    pending = pending_ids(state)
    if pending - (with_result - own_records):
        problems.append(f"its state file keeps pending orders {sorted(pending - (with_result - own_records), key=int)} "
                        "that have no result of its own on the chain or are recorded already")
    lost = (with_result - own_records) - pending - cut
    if lost:
        problems.append(f"orders {sorted(lost, key=int)} have its result on the chain but neither a record nor a "
                        "pending entry")
    if state.get("recorded", 0) != len(own_records):
        problems.append(f"its state file counts {state.get('recorded', 0)} recorded, the chain holds "
                        f"{len(own_records)} records of its own")
    if state.get("failed", 0) or console.sweeps_failed:
        problems.append(f"records given up ({state.get('failed', 0)} in its state file), which this chain never refuses")
    # A life's sweep lines add to the records its state file held at its start; a SIGKILL may
    # cut the line of a record that was made, never add one.
    at_start = console.recorded_at_start + [len(own_records)]
    for life, recorded in enumerate(console.sweeps_recorded):
        last = life == len(console.sweeps_recorded) - 1
        if at_start[life] + recorded > at_start[life + 1] or (last and at_start[life] + recorded != at_start[life + 1]):
            problems.append(f"life {life} started with {at_start[life]} records and printed {recorded} more; "
                            f"{'the chain holds' if last else 'the next life started with'} {at_start[life + 1]}")
    check(not problems, f"{who}: " + "; ".join(problems))
    return committed, submitted, own_records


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
        settle_unconfirmed("run", worker.console)
        records_follow("run", net, address, worker.console().submitted_orders())
        worker.stop()
        console = worker.console()
        check(console.submitted(), "run: nothing submitted in the run")
        _, submitted, records = agrees_with_chain("run", net, "worker1", address, console, worker.state())
        return f"{len(submitted)} orders submitted, {len(records)} records, all as the chain holds them"
    finally:
        worker.kill()
        net.stop()


def http(port, path, method="GET"):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method, data=b"" if method == "POST" else None)
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.loads(reply.read() or b"null")


def http_text(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10) as reply:
        return reply.read().decode()


def dashboard_scenario(scratch, minutes):
    """forgeloom serve: the loop started and stopped through the API; once stopped, its status
    counts what the chain holds."""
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

        def feed_submitted(status):
            """The orders the feed tells as submitted, less those it tells unconfirmed."""
            lines = status.get("recent_actions") or []
            told = {m.group(1) for m in (re.match(r"^submitted result [0-9a-f]{8}… for order (\d+)$", line)
                                         for line in lines) if m}
            return told - {order for step, order in feed().unconfirmed if step == "submit"}

        def feed():
            """The feed's lines (newest first) as a console of one life."""
            return Console([(0, "\n".join(reversed((status() or {}).get("recent_actions") or [])), False)])

        wait_until("the dashboard to answer", status, bound=60)
        http(port, "/api/run/start", "POST")
        wait_until("the loop to run", lambda: (status() or {}).get("running"), bound=30)
        time.sleep(minutes * 60)  # the length of the run
        during = status()
        check(during["running"], f"dashboard: the loop stopped by itself: {during.get('last_error')}")
        settle_unconfirmed("dashboard", feed)
        records_follow("dashboard", net, address, feed_submitted(status()))
        http(port, "/api/run/stop", "POST")
        wait_until("the loop to stop", lambda: not (status() or {"running": True})["running"], bound=120)
        state_file = os.path.join(folder, "forgeloom-energy-state.json")
        # The status says stopped at once; the pass in progress finishes its cycles and its sweep.
        # The metrics say when it has ended: the quiet point.
        wait_until("the pass in progress to end",
                   lambda: "\nforgeloom_pass_in_progress 0\n" in "\n" + http_text(port, "/metrics"), bound=240)
        after = status()
        feed_ids = feed_submitted(after)
        serve.send_signal(signal.SIGINT)
        serve.wait(timeout=60)
        net.wait_blocks(2)
        state = json.load(open(state_file))
        orders, records = net.orders(), net.records()
        own = mine(orders, address)
        with_result = {oid for oid, order in own.items() if order["result"]}
        own_records = {oid for oid, record in records.items() if record["worker"] == address}
        check(after["submitted"] > 0, "dashboard: nothing submitted")
        figures = {"committed": (after["committed"], len(own)), "submitted": (after["submitted"], len(with_result)),
                   "energy_recorded": (after["energy_recorded"], len(own_records)),
                   "the state file's recorded": (state.get("recorded", 0), len(own_records)),
                   "energy_pending": (after["energy_pending"], len(with_result - own_records))}
        differ = {name: pair for name, pair in figures.items() if pair[0] != pair[1]}
        check(not differ, "dashboard: after the stop its figures differ from the chain's (counted, chain): "
              + ", ".join(f"{name} {pair}" for name, pair in differ.items()))
        check(pending_ids(state) == with_result - own_records,
              f"dashboard: pending {sorted(pending_ids(state))}, the chain's results without a record "
              f"{sorted(with_result - own_records)}")
        check(feed_ids <= with_result, f"dashboard: the feed told orders {sorted(feed_ids - with_result)} submitted; "
              "the chain holds no result of its own for them")
        return f"{after['submitted']} submitted, {after['energy_recorded']} records, figures equal the chain's"
    finally:
        if serve and serve.poll() is None:
            serve.send_signal(signal.SIGINT)
            try:
                serve.wait(timeout=60)
            except subprocess.TimeoutExpired:
                serve.kill()
        net.stop()


def each_worker(workers, rule):
    """Runs rule for every worker, so a failure shows what each of them did."""
    failures, results = [], []
    for w in workers:
        try:
            results.append(rule(w))
        except Failed as failure:
            failures.append(str(failure))
    check(not failures, "; ".join(failures))
    return results


def two_workers_agree(net, workers, addresses):
    """Both workers stopped: each agrees with the chain, no order is counted by both, and the
    race for one order happened and was counted as the loser's failure."""
    consoles = {w.key: w.console() for w in workers}
    results = each_worker(workers, lambda w: agrees_with_chain(
        w.key, net, w.key, addresses[w.key], consoles[w.key], w.state()))
    committed = [set(r[0]) for r in results]
    both = sorted(committed[0] & committed[1], key=int)
    check(not both, f"orders {both} counted as committed by both workers")
    races = sum(c.commits_failed_in_block for c in consoles.values())
    check(races > 0, "no commit failed in its block: the two workers never raced for an order, "
          "or the loser counted the race as won")
    return consoles, races


def two_workers_scenario(scratch, minutes):
    """Two keys in two folders against one node, racing for the same orders; one is killed with
    SIGKILL and restarted halfway."""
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
        workers[1].kill()
        workers[1].start()
        time.sleep(minutes * 30)  # the other half
        for w in workers:
            settle_unconfirmed(w.key, w.console)
            records_follow(w.key, net, addresses[w.key], w.console().submitted_orders())
        for w in workers:
            w.stop()
        consoles, races = two_workers_agree(net, workers, addresses)
        cut = consoles["worker2"].cut
        return (", ".join(f"{key} {len(c.submitted())} submitted" for key, c in consoles.items())
                + f"; {races} commits lost the race in their block"
                + (f"; the kill caught order {sorted(cut)} mid-cycle" if cut else ""))
    finally:
        for w in workers:
            w.kill()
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
        worker.kill()
        net.stop()


def outage(net, stopper, workers, seconds, until_poll_errors=True):
    """Stops the node right after it admitted a worker's transaction, keeps it down for the
    given seconds (and, if asked, until every running worker reported a poll error: a worker
    waiting for a block lists again only when its wait is over), and starts it again."""
    errors_before = {w.key: len(w.console().poll_errors) for w in workers}
    stopper.arm()
    caught = wait_until("a transaction admitted just before the node stops", stopper.fired, bound=180, every=0.2)
    down_since = time.monotonic()
    net.stop()  # the node is down already; this tidies its pid file
    for w in workers if until_poll_errors else []:
        if w.alive():
            wait_until(f"{w.key}'s poll error during the outage",
                       lambda w=w: len(w.console().poll_errors) > errors_before[w.key], bound=180)
    time.sleep(max(0.0, seconds - (time.monotonic() - down_since)))  # the outage's length
    net.start()
    return caught


def node_restart_scenario(scratch, minutes):
    """The node stops for 20 s right after it admitted one of the worker's transactions: the
    worker reports poll errors, goes on, asks again after the restart, and counts only what the
    chain holds."""
    net = Network(scratch, "restart", "--workers", "1", "--orders", "6", "--zk-share", "60")
    net.start()
    env, stopper = node_stopper(net, "stopper")
    worker = Worker(net, "worker1", "work", env=env)
    try:
        address = net.address("worker1")
        worker.start()
        wait_until("a first submitted order", lambda: worker.console().submitted(), bound=120)
        wait_until("a pending energy entry", lambda: worker.pending_ids(), bound=120)
        caught = outage(net, stopper, [worker], 20)
        check(worker.alive(), "node-restart: forgeloom ended during the outage")
        submitted_before = worker.console().submitted_orders()
        wait_until("a new order submitted after the restart",
                   lambda: worker.console().submitted_orders() - submitted_before, bound=240)
        settle_unconfirmed("node-restart", worker.console)
        records_follow("node-restart", net, address, worker.console().submitted_orders())
        worker.stop()
        console = worker.console()
        _, submitted, records = agrees_with_chain("node-restart", net, "worker1", address, console, worker.state())
        return (f"the node stopped after admitting `{caught.split(' --')[0]}`; {len(console.poll_errors)} poll errors reported, "
                f"{len(submitted)} submitted, {len(records)} records, all as the chain holds them")
    finally:
        worker.kill()
        net.stop()


def soak_scenario(scratch, minutes):
    """Two workers for the given minutes; the node is restarted three times (each right after it
    admitted a worker's transaction) and each worker is killed with SIGKILL twice (the first
    time mid-cycle). Then both stop gracefully and must agree with the chain."""
    net = Network(scratch, "soak", "--workers", "2", "--orders", "8", "--zk-share", "100",
                  "--order-every", "1", "--max-open", "6")
    net.start()
    env, stopper = node_stopper(net, "stopper")
    workers = [Worker(net, "worker1", "w1", env=env), Worker(net, "worker2", "w2", env=env)]
    began = time.monotonic()
    plan = ["restart", "worker1", "worker2", "restart", "worker1", "worker2", "restart"]
    done = []
    try:
        addresses = {w.key: net.address(w.key) for w in workers}
        for w in workers:
            w.start()
        for step, what in enumerate(plan):
            # The events are spread evenly over the run; each waits for its moment.
            time.sleep(max(0.0, began + minutes * 60 * (step + 1) / (len(plan) + 1) - time.monotonic()))
            check(all(w.alive() for w in workers), "soak: a worker ended by itself")
            if what == "restart":
                caught = outage(net, stopper, workers, 10, until_poll_errors=False)
                done.append(f"node restarted after `{caught.split(' --')[0]}`")
                continue
            w = next(w for w in workers if w.key == what)
            if w.killed.count(True) == 0:
                # Mid-cycle: right after a commit line of the running life (or at once when no
                # order comes within the bound: the kill is the event, its moment the bonus).
                lines = len(w.life().splitlines())
                try:
                    wait_until(f"{w.key} to begin a cycle", lambda: any(
                        Console.COMMITTING.match(line) for line in w.life().splitlines()[lines:]), bound=60, every=0.05)
                except Failed:
                    pass
            w.kill()
            w.start()
            done.append(f"{w.key} killed")
        time.sleep(max(0.0, began + minutes * 60 - time.monotonic()))
        for w in workers:
            settle_unconfirmed(w.key, w.console)
            records_follow(w.key, net, addresses[w.key], w.console().submitted_orders())
        for w in workers:
            w.stop()
        consoles, races = two_workers_agree(net, workers, addresses)
        return ("; ".join(done) + "; " + ", ".join(
            f"{key} {len(c.submitted())} submitted over {len(c.sweeps_recorded)} lives"
            + (f" (kills cut orders {sorted(c.cut, key=int)})" if c.cut else "") for key, c in consoles.items())
                + f"; {races} commits lost the race in their block; counts and state files equal the chain's")
    finally:
        for w in workers:
            w.kill()
        net.stop()


SCENARIOS = {
    "run": run_scenario,
    "dashboard": dashboard_scenario,
    "two-workers": two_workers_scenario,
    "pages": pages_scenario,
    "node-restart": node_restart_scenario,
    "soak": soak_scenario,
}
# The soak is run by name only (scripts/soak chain SECONDS).
DEFAULT = [name for name in SCENARIOS if name != "soak"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=2.0, help="length of the long runs")
    parser.add_argument("--seconds", type=float, help="length of the long runs in seconds (instead of --minutes)")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    parser.add_argument("scenarios", nargs="*", metavar="SCENARIO")
    args = parser.parse_args()
    names = args.scenarios or DEFAULT
    minutes = args.seconds / 60 if args.seconds is not None else args.minutes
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
        futures = {pool.submit(SCENARIOS[name], scratch, minutes): name for name in names}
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
