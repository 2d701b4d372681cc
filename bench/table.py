#!/usr/bin/env python3
"""Turns the raw figures of bench/run.sh into the benchmark's table (Markdown).

  table.py FIGURES.tsv [perf=0|1] [dbxflat=0|1] [biopython=0|1] [sort=0|1]

One table per format: a row per program and size with wall and CPU seconds,
peak memory, items per second (entries; names for idxread fasta), microseconds
per item, the ratios of wall time to the scan floor and to dbxflat, and the
growth exponent of wall time, CPU time and peak memory from the previous size
(log of the ratio of the figures over log of the ratio of the sizes: 1 is
linear growth).
"""
import csv
import math
import sys


def fnum(x, digits=2):
    return "—" if x is None else ("%.*f" % (digits, x))


def exponent(a, b, na, nb):
    if a is None or b is None or a <= 0 or b <= 0 or na == nb:
        return None
    return math.log(b / a) / math.log(nb / na)


def kib_as_mb(v):
    """A peak in KiB from peak_memory.py, in MB; blank when it was not measured."""
    try:
        return fnum(float(v) / 1024, 1)
    except (TypeError, ValueError):
        return ""


def main():
    rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
    flags = dict(a.split("=", 1) for a in sys.argv[2:])
    formats = []
    for r in rows:
        if r["format"] not in formats:
            formats.append(r["format"])
    print("Peers: dbxflat %s, Biopython index_db %s; idxsort %s; perf counters %s."
          % ("measured" if flags.get("dbxflat") == "1" else "not installed",
             "measured" if flags.get("biopython") == "1" else "not installed",
             "measured" if flags.get("sort") == "1" else "not built",
             "used" if flags.get("perf") == "1" else "not available"))
    print("Databases: hash sizes %s%s." % (flags.get("hash", "default"),
                                         ", idxinit " + flags["idxinit"] if flags.get("idxinit") else ""))
    for fmt in formats:
        fr = [r for r in rows if r["format"] == fmt]
        sizes = sorted({int(r["entries"]) for r in fr})
        programs = []
        for r in fr:
            if r["program"] not in programs:
                programs.append(r["program"])
        by = {(r["program"], int(r["entries"])): r for r in fr}
        print()
        print("### %s" % fmt)
        print()
        has_instr = any(r["instructions"] not in ("-", "") for r in fr)
        head = ["program", "entries", "wall s", "CPU s", "max RSS MB", "anon MB", "file MB", "items/s", "µs/item",
                "× floor", "× dbxflat", "growth wall", "growth CPU", "growth RSS"]
        if has_instr:
            head.insert(7, "instructions")
        print("| " + " | ".join(head) + " |")
        print("|" + "|".join(["---"] + ["---:"] * (len(head) - 1)) + "|")
        for prog in programs:
            prev = None
            for n in sizes:
                r = by.get((prog, n))
                if r is None:
                    continue
                wall, cpu, rss = float(r["wall"]), float(r["cpu"]), float(r["rss_kb"]) / 1024
                items = int(r["items"])
                floor = by.get(("floor", n))
                dbx = by.get(("dbxflat", n))
                cells = [prog + ("" if r["status"] == "0" else " (exit %s)" % r["status"]), str(n), fnum(wall, 3),
                         fnum(cpu), fnum(rss, 1), kib_as_mb(r.get("anon_kb")), kib_as_mb(r.get("file_kb")),
                         fnum(items / wall if wall > 0 else None, 0),
                         fnum(wall / items * 1e6 if items else None, 1),
                         fnum(wall / float(floor["wall"]) if floor and float(floor["wall"]) > 0 else None, 1),
                         fnum(wall / float(dbx["wall"]) if dbx and float(dbx["wall"]) > 0 else None, 3)]
                if prev is not None:
                    pn, pw, pc, pr = prev
                    cells += [fnum(exponent(pw, wall, pn, n)), fnum(exponent(pc, cpu, pn, n)),
                              fnum(exponent(pr, rss, pn, n))]
                else:
                    cells += ["", "", ""]
                if has_instr:
                    cells.insert(7, r["instructions"])
                print("| " + " | ".join(cells) + " |")
                prev = (n, wall, cpu, rss)


if __name__ == "__main__":
    main()
