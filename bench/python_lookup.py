#!/usr/bin/python3
"""The Python module against Biopython's SeqIO.index_db on the same division file.

  bench/python_lookup.py [--build DIR] [--work DIR] [--entries N] [--lookups N] [--seed S] [TEMPLATE...]

Writes a GenBank division of N entries (bench/make_division.py over the
templates, by default the GenBank files of ../shared/data), loads it into a
zelvo database, indexes it with SeqIO.index_db, then times in this process:
  subsequence  N random subsequences: db.sequence(name) against index_db get
               plus feature.extract of the same feature (locations parsed
               before the clock starts)
  entry        N random entries: db.entry(name) against index_db get
Each is timed over the whole loop (time.perf_counter) after one warm-up pass;
the table gives microseconds per lookup and the ratio.  Nothing here is a test.
Run with the Debian python (Biopython); the module is taken from BUILD/python.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent


def run(cmd, env):
    subprocess.run([str(c) for c in cmd], check=True, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def timed(fn, items):
    for x in items:
        fn(x)
    t = time.perf_counter()
    for x in items:
        fn(x)
    return (time.perf_counter() - t) / len(items) * 1e6


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(HERE.parent / "build"))
    ap.add_argument("--work")
    ap.add_argument("--entries", type=int, default=1000)
    ap.add_argument("--lookups", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=22)
    ap.add_argument("templates", nargs="*")
    a = ap.parse_args()
    build = Path(a.build).resolve()
    sys.path.insert(0, str(build / "python"))
    import zelvo
    from Bio import SeqIO
    from Bio.SeqFeature import Location

    templates = a.templates or sorted(str(p) for p in (HERE.parent.parent / "shared" / "data" / "genbank").glob("*.seq"))
    work = Path(a.work or tempfile.mkdtemp(prefix="zelvo-pybench-"))
    divs, db = work / "divisions", work / "db"
    divs.mkdir(parents=True, exist_ok=True)
    db.mkdir(exist_ok=True)
    division = divs / "BENCH.seq"
    run([sys.executable, HERE / "make_division.py", "--format", "genbank", "--entries", a.entries,
         "--out", division, "--seed", a.seed, *templates], os.environ)
    env = dict(os.environ, zelvo=str(db), gcgzelvo=str(divs))
    if not (db / "SUBSEQ").exists():
        run([build / "idxinit", "BENCH"], env)
        run([build / "idxaddr", division, "-o", work / "bench.adr"], env)
        run([build / "idxload", "a", work / "bench.adr"], env)
    index_file = work / "index_db.sqlite"
    if index_file.exists():
        index_file.unlink()
    idx = SeqIO.index_db(str(index_file), str(division), "genbank")

    rng = random.Random(a.seed)
    with zelvo.Database(db, divs) as z:
        entries = list(z)
        # index_db knows an entry by its record id: the version, else the accession.
        key = {}
        for name in entries:
            e = z.entry(name)
            key[name] = e.versions[0] if e.versions else e.accessions[0]
        subs = []
        for name in entries:
            for s in z.subsequences(name):
                try:
                    loc = Location.fromstring(s.location)
                except Exception:
                    continue            # a location Biopython cannot read: left out of both sides
                subs.append((key[name], s.name, loc))
        picked = [rng.choice(subs) for _ in range(a.lookups)]
        picked_entries = [rng.choice(entries) for _ in range(a.lookups)]
        # The same residues on both sides (the module keeps the file's case).
        for entry, sub, loc in picked[:50]:
            assert z.sequence(sub).upper() == str(loc.extract(idx[entry].seq)).upper(), sub
        rows = [
            ("subsequence", timed(lambda p: z.sequence(p[1]), picked),
             timed(lambda p: loc_extract(idx, p), picked)),
            ("entry", timed(z.entry, picked_entries), timed(lambda n: idx[key[n]], picked_entries)),
        ]
    print("| %d lookups, %d entries | zelvo (µs) | index_db (µs) | ratio |" % (a.lookups, len(entries)))
    print("|---|---|---|---|")
    for what, mine, theirs in rows:
        print("| %s | %.1f | %.1f | %.1f× |" % (what, mine, theirs, theirs / mine))
    idx.close()


def loc_extract(idx, p):
    entry, _, loc = p
    return loc.extract(idx[entry].seq)


if __name__ == "__main__":
    main()
