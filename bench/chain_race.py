#!/usr/bin/env python3
"""Orders per block on the real node: the written cycle against the pipelined one.

Each run gets a fresh single-validator network (scripts/chain) with 150 open proof orders, no new
ones, and 1 s blocks, and runs forgeloom for the same number of seconds:

  written    one worker, the written cycle
  pipelined  one worker, FORGELOOM_PIPELINE=1
  race       two workers at once, worker1 pipelined, worker2 written

The figures come from the chain, not from the workers: an order counts for a worker when the
chain lists it as that worker's with a result (submitted, verified or paid). A worker's own
count is the orders its console reported submitted; every one must be on the chain with the
digest it sent. A thin wrapper in front of the node's program logs the sequence and the code of
every signed transaction, so sequence refusals (code 32) can be counted, and refusals of the
same sequence twice in a row found.

usage: chain_race.py ROOT OUT_JSON [SECONDS]   (SCENARIOS="pipelined race" runs some only)
"""
import hashlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT, OUT = sys.argv[1], sys.argv[2]
SECONDS = int(sys.argv[3]) if len(sys.argv) > 3 else 30
FORGELOOM = f"{ROOT}/build/release/forgeloom"
VELMORAD = os.environ.get("VELMORAD", f"{ROOT}/build/chain/velmorad")
TAKEN = {"ORDER_STATUS_SUBMITTED", "ORDER_STATUS_VERIFIED", "ORDER_STATUS_PAID"}

WRAPPER = """#!/usr/bin/env bash
# Logs "SEQUENCE CODE" for each signed transaction, then answers as the node's program does.
[ "$1" = tx ] || exec "{real}" "$@"
out=$("{real}" "$@"); status=$?
printf '%s\\n' "$out"
seq=""; prev=""
for word in "$@"; do [ "$prev" = "--sequence" ] && seq=$word; prev=$word; done
if [ -n "$seq" ] && [[ $out =~ \\"code\\":([0-9]+) ]]; then
  echo "$seq ${{BASH_REMATCH[1]}}" >>"{log}"
fi
exit $status
"""


class Network:
    def __init__(self, folder):
        self.dir = folder
        subprocess.run([f"{ROOT}/scripts/chain", "init", folder, "--orders", "150", "--workers", "2",
                        "--order-every", "0", "--zk-share", "100", "--block-time", "1s", "--force"],
                       check=True, stdout=subprocess.DEVNULL)
        env = dict(line.split("=", 1) for line in open(f"{folder}/node.env").read().split())
        self.node, self.chain_id = env["NODE"], env["CHAIN_ID"]
        subprocess.run([f"{ROOT}/scripts/chain", "start", folder], check=True,
                       stdout=subprocess.DEVNULL)

    def stop(self):
        subprocess.run([f"{ROOT}/scripts/chain", "stop", self.dir], stdout=subprocess.DEVNULL)

    def height(self):
        url = f"http://{self.node[len('tcp://'):]}/status"
        status = json.load(urllib.request.urlopen(url, timeout=5))
        return int(status["result"]["sync_info"]["latest_block_height"])

    def orders(self):
        out = subprocess.run([VELMORAD, "query", "work", "orders", "--limit", "1000", "--node",
                              self.node, "--chain-id", self.chain_id, "--output", "json"],
                             check=True, capture_output=True, text=True).stdout
        return json.loads(out)["orders"]

    def address(self, key):
        return subprocess.run([VELMORAD, "keys", "show", key, "--address", "--keyring-backend",
                               "test", "--home", self.dir],
                              check=True, capture_output=True, text=True).stdout.strip()


class Worker:
    def __init__(self, network, key, pipelined, scratch):
        self.key, self.pipelined = key, pipelined
        self.folder = f"{scratch}/{key}"
        os.makedirs(self.folder)
        bin_dir = f"{self.folder}/bin"
        os.makedirs(bin_dir)
        self.seq_log = f"{self.folder}/sequences.log"
        wrapper = f"{bin_dir}/velmorad"
        with open(wrapper, "w") as f:
            f.write(WRAPPER.format(real=VELMORAD, log=self.seq_log))
        os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IEXEC)
        env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}",
                   FORGELOOM_PIPELINE="1" if pipelined else "0",
                   FORGELOOM_CONFIRM_PAUSE=os.environ.get("FORGELOOM_CONFIRM_PAUSE", "1s"))
        self.out = open(f"{self.folder}/console.log", "w")
        self.process = subprocess.Popen(
            [FORGELOOM, "run", "-home", network.dir, "-worker", key, "-node", network.node,
             "-chain-id", network.chain_id, "-poll", "1s"],
            cwd=self.folder, env=env, stdout=self.out, stderr=subprocess.STDOUT)

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=120)
        self.out.close()

    def console(self):
        return open(f"{self.folder}/console.log").read()

    def reported_submitted(self):
        return re.findall(r"\u2713 submitted result [0-9a-f]{8}\u2026 for order (\S+)\n", self.console())

    def fees_on_lost_races(self):
        console = self.console()
        lost = sum(int(n) for n in re.findall(r"lost race for order \S+: (\d+) fees", console))
        # The written cycle sends no submit after a commit that failed in its block: one fee each.
        lost += len(re.findall(r"commit failed: tx failed in block", console))
        return lost

    def refusals(self):
        codes = []
        if os.path.exists(self.seq_log):
            codes = [line.split() for line in open(self.seq_log) if line.strip()]
        refused = [seq for seq, code in codes if code == "32"]
        twice = sum(1 for a, b in zip(codes, codes[1:]) if a[1] == "32" and b[1] == "32")
        return len(codes), len(refused), twice


def digest(spec_hash, key):
    return hashlib.sha256(f"{spec_hash}:{key}".encode()).hexdigest()


def figures(network, worker, blocks):
    address = network.address(worker.key)
    orders = {o["id"]: o for o in network.orders()}
    on_chain = [o for o in orders.values() if o.get("worker") == address and o["status"] in TAKEN]
    reported = worker.reported_submitted()
    wrong = [i for i in reported
             if orders.get(i, {}).get("worker") != address
             or orders[i]["status"] not in TAKEN
             or orders[i].get("result") != digest(orders[i]["spec_hash"], worker.key)]
    signed, refused, twice = worker.refusals()
    return {
        "key": worker.key, "mode": "pipelined" if worker.pipelined else "written",
        "orders_on_chain": len(on_chain), "reported_submitted": len(reported),
        "reported_but_not_on_chain": wrong, "blocks": blocks,
        "orders_per_block": round(len(on_chain) / blocks, 2) if blocks else 0,
        "fees_on_lost_races": worker.fees_on_lost_races(),
        "signed_txs": signed, "sequence_refusals": refused, "refused_twice_in_a_row": twice,
    }


def scenario(name, modes):
    scratch = tempfile.mkdtemp(prefix=f"chain-race-{name}-")
    network = Network(f"{scratch}/node")
    try:
        start = network.height()
        workers = [Worker(network, f"worker{i + 1}", pipelined, scratch)
                   for i, pipelined in enumerate(modes)]
        time.sleep(SECONDS)
        # The blocks of the run end at the stop; the orders sent before it are still answered.
        blocks = network.height() - start
        for worker in workers:
            worker.stop()
        time.sleep(3)  # the last blocks' end steps
        result = {"scenario": name, "seconds": SECONDS, "open_orders_at_start": 150,
                  "workers": [figures(network, w, blocks) for w in workers]}
        taken = sum(w["orders_on_chain"] for w in result["workers"])
        for w in result["workers"]:
            w["share"] = round(w["orders_on_chain"] / taken, 3) if taken else 0
        print(json.dumps(result, indent=1), flush=True)
        return result
    finally:
        network.stop()
        shutil.rmtree(scratch, ignore_errors=True)


SCENARIOS = {"written": [False], "pipelined": [True], "race": [True, False]}
chosen = os.environ.get("SCENARIOS", "written pipelined race").split()
results = [scenario(name, SCENARIOS[name]) for name in chosen]
load = " ".join(open("/proc/loadavg").read().split()[:3])
machine = (f"Measured {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} on {os.cpu_count()} "
           f"cores, load average {load} at the end (other work shared the machine), commit "
           + subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip() + ".")
with open(OUT, "w") as f:
    json.dump({"machine": machine, "results": results}, f, indent=1)
