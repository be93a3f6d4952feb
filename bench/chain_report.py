#!/usr/bin/env python3
"""The real node's orders-per-block section of bench/README.md, from bench/chain_race.py's JSON.

usage: chain_report.py CHAIN_RACE_JSON [README]   (with README: the section is put in place of
the one there, or after its end, and the file rewritten; without: printed)
"""
import json
import re
import sys

BEGIN, END = "<!-- chain race: begin -->", "<!-- chain race: end -->"


def worker_row(w):
    wrong = len(w["reported_but_not_on_chain"])
    return (f"| {w['key']}, {w['mode']} | {w['orders_on_chain']} | {w['blocks']} | "
            f"{w['orders_per_block']:.2f} | {w['share']:.0%} | {w['reported_submitted']} "
            f"({wrong} not on the chain) | {w['fees_on_lost_races']} | "
            f"{w['sequence_refusals']} / {w['refused_twice_in_a_row']} |")


def section(results, machine_line):
    lines = [BEGIN, "## Orders per block on the real node (`scripts/bench chain`)", "",
             "The real node (`scripts/chain`, one validator, 1 s blocks) with 150 open proof orders and no",
             "new ones; each scenario on a fresh network, every worker running `run -poll 1s` for the same",
             "seconds, the written cycle against `FORGELOOM_PIPELINE=1` (3 runs in flight, the default). An",
             "order counts for a worker when the chain lists it as the worker's with a result; the workers'",
             "own count is the orders their console reported submitted, each checked on the chain with the",
             "digest it sent. Sequence refusals are code-32 answers to the transactions signed with a kept",
             "sequence (a wrapper in front of the node's program logs them).", "",
             machine_line, "",
             "| scenario | worker | orders on the chain | blocks | orders per block | share | reported submitted | fees on lost races | sequence refusals / twice in a row |",
             "|---|---|---|---|---|---|---|---|---|"]
    for result in results:
        for w in result["workers"]:
            lines.append(f"| {result['scenario']} ({result['seconds']} s) " + worker_row(w))
    lines += ["",
              "How to read it: the pipelined worker sends its transactions one chain program run after",
              "another (the node must see the sequences in order), so its orders per block are bounded by",
              "how long one `velmorad tx` run takes: about 70 ms of a free core (some 12 transactions, 6",
              "orders, a second), and two to three times that when other work keeps both cores busy, as",
              "the load average above says; its blocks are found by one transaction search per block. The",
              "written cycle waits for two blocks per order whatever the load. In the race the written",
              "worker's commits mostly fail in their blocks (each such commit pays its fee and sends no",
              "submit); the pipelined worker's lost races are the orders the written one took first."]
    lines.append(END)
    return lines


def main():
    with open(sys.argv[1]) as f:
        doc = json.load(f)
    text = "\n".join(section(doc["results"], doc["machine"]))
    if len(sys.argv) < 3:
        print(text)
        return
    with open(sys.argv[2]) as f:
        readme = f.read()
    pattern = re.compile(re.escape(BEGIN) + ".*?" + re.escape(END), re.S)
    if pattern.search(readme):
        readme = pattern.sub(lambda _: text, readme)
    else:
        readme = readme.rstrip("\n") + "\n\n" + text + "\n"
    with open(sys.argv[2], "w") as f:
        f.write(readme)


if __name__ == "__main__":
    main()
