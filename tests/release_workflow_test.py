#!/usr/bin/python3
"""End-to-end test of the release workflow (workflow/Snakefile) on synthetic releases.

A release of 24 GenBank division files in three division codes, made with
bench/make_division.py from real entries (names unique across files), is built
by the workflow into several databases; every answer idxread gives over the
catalogue is compared with the answer of one database loaded with all the
files.  Then: a second release into the same OUT (only the databases whose
files changed are rebuilt, readers always get a whole answer of one release),
the cluster path through a stand-in submit command, SIGKILL at random moments
followed by the same command, and bad releases.

  release_workflow_test.py --bin BUILD_DIR [--data SHARED_DATA_DIR] [--keep]

Exit status 0 when every check holds, 1 when one fails, 77 (skipped) when
snakemake is not installed.
"""
import argparse
import concurrent.futures
import glob
import gzip
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
SNAKEFILE = os.path.join(SOURCE, "workflow", "Snakefile")
SUBMIT = os.path.join(HERE, "cluster_submit.sh")
MAKE_DIVISION = os.path.join(SOURCE, "bench", "make_division.py")
CODES = ("bct", "inv", "pln")
FILES_PER_CODE = 8
ENTRIES = 12            # per file
MAX_FILES = 4           # so that each code makes two databases
SKIP = 77

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return ok


class Env:
    def __init__(self, bin_dir, templates, work):
        self.bin = os.path.abspath(bin_dir)
        self.templates = templates
        self.work = work

    def program(self, name):
        return os.path.join(self.bin, name)

    def run(self, name, args, env=None, check_status=True):
        e = dict(os.environ)
        e.update(env or {})
        p = subprocess.run([self.program(name)] + args, capture_output=True, env=e)
        if check_status and p.returncode != 0:
            raise RuntimeError("%s %s: status %d\n%s" % (name, " ".join(args), p.returncode, p.stderr.decode()))
        return p

    def read(self, args):
        p = self.run("idxread", args, check_status=False)
        return p.returncode, p.stdout

    # ---- releases ------------------------------------------------------------
    def make_file(self, path, k, edited=False):
        args = [sys.executable, MAKE_DIVISION, "--format", "genbank", "--entries", str(ENTRIES),
                "--first", str(k * 20 * ENTRIES), "--seed", str(k), "--consistent"]
        if edited:
            args += ["--out", path + ".first", "--edited", path]
        else:
            args += ["--out", path]
        subprocess.run(args + self.templates, check=True)
        if edited:
            os.unlink(path + ".first")

    def make_release(self, d):
        os.makedirs(d)
        k = 0
        for code in CODES:
            for i in range(1, FILES_PER_CODE + 1):
                self.make_file(os.path.join(d, "gb%s%d.seq" % (code, i)), k)
                k += 1
        return d

    # ---- the workflow and the reference database -------------------------------
    def workflow(self, release, out, extra=(), **config):
        cmd = ["snakemake", "-s", SNAKEFILE] + list(extra) + [
            "--config", "release=" + release, "out=" + out, "bin=" + self.bin, "max_files=%d" % MAX_FILES]
        cmd += ["%s=%s" % kv for kv in config.items()]
        return cmd

    def one_database(self, release, db):
        """One database loaded with every file of the release, divisions in catalogue order."""
        files = sorted(glob.glob(os.path.join(release, "*.seq")), key=catalogue_order)
        names = [os.path.basename(f)[:-4] for f in files]
        self.run("idxinit", ["--db", db, "--divisions", release, "--hash", "20011,1999"] + names)
        self.run("idxaddr", files + ["-o", db + ".adr"])
        self.run("idxload", ["a", db + ".adr"], env={"zelvo": db, "gcgzelvo": release})
        return ["--db", db, "--divisions", release]


def catalogue_order(path):
    base = os.path.basename(path)
    m = re.match(r"gb([a-z]+)(\d+)", base)
    return (m.group(1), int(m.group(2)))


def run_workflow(cmd, cwd, log):
    with open(log, "wb") as f:
        return subprocess.run(cmd, cwd=cwd, stdout=f, stderr=subprocess.STDOUT).returncode


# ---- comparisons -------------------------------------------------------------
def all_sequences(env, one):
    status, out = env.read(one + ["query", "not type:NOTHING"])
    return out.decode().split()


def queries(env, one, names):
    """20 queries over the values of the reference database."""
    species, keywords = [], []
    for n in [x for x in names if "." not in x][:40:4]:
        _, out = env.read(one + ["entry", n])
        for line in out.decode().splitlines():
            if line.startswith("species\t") and line != "species\t-":
                species.append(line.split("\t", 1)[1])
            if line.startswith("keywords\t") and line != "keywords\t-":
                keywords.append(line.split("\t", 1)[1].split("; ")[0])
    q = ["type:CDS", "type:TRNA or type:RRNA", "not type:CDS", "division:gbbct3", "division:gbpln8 or division:gbinv1",
         "date:1990..1999", "date:2000..", "date:..1989 and type:CDS", "description:protein", "description:complete",
         "not (type:CDS or date:2000..)", "type:CDS and not division:gbbct1"]
    for s in species[:4]:
        q.append('species:"%s"' % s)
    for k in keywords[:4]:
        q.append('keyword:"%s"' % k)
    while len(q) < 20:
        q.append("type:CDS and date:19%d0.." % len(q))
    return q[:20]


def compare(env, catalogue, one, what):
    names = all_sequences(env, one)
    check(len(names) >= ENTRIES, "%s: the reference database holds %d sequences" % (what, len(names)))
    entries = [n for n in names if "." not in n]
    subseqs = [n for n in names if "." in n][::10]
    _, cds = env.read(one + ["query", "type:CDS"])
    cds = cds.decode().split()[::10]
    cat = ["--catalogue", catalogue]
    asks = [[c, n] for n in entries for c in ("entry", "record")]
    asks += [["fasta"] + entries, ["fasta"] + subseqs, ["translate"] + cds]
    asks += [["subseqs", n] for n in entries[::10]]
    asks += [["fasta", n, "--range", "2..40"] for n in subseqs[::5]]

    def same(ask):
        return ask, env.read(one + ask), env.read(cat + ask)

    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        for ask, want, got in pool.map(same, asks):
            check(want == got, "%s: idxread %s differs over the catalogue" % (what, " ".join(ask)[:80]))
    for q in queries(env, one, names):
        (ws, wo), (gs, go) = env.read(one + ["query", q]), env.read(cat + ["query", q])
        check(ws == gs and sorted(wo.split()) == sorted(go.split()), "%s: query %s differs" % (what, q))


def catalogue_dbs(out):
    with open(os.path.join(out, "catalogue")) as f:
        return [line.split("\t")[0].split("/")[1] for line in f if line.startswith("db/")]


def jobs_of(log, rule):
    """Databases (code-part) whose rule ran, from Snakemake's log."""
    text = open(log).read()
    ran = set()
    for block in re.findall(r"\nrule %s:\n(.*?)\n\n" % rule, text, re.S):
        m = re.search(r"wildcards: db=([A-Z]+-\d+)-", block)
        if m:
            ran.add(m.group(1))
    return ran


# ---- the parts of the test -----------------------------------------------------------
def first_release(env, r1, out, one1):
    cmd = env.workflow(r1, out, ["--cores", "4"])
    check(run_workflow(cmd, env.work, os.path.join(env.work, "r1.log")) == 0, "release 1: the workflow failed")
    dbs = catalogue_dbs(out)
    check(len(dbs) == 6, "release 1: %d databases, 6 expected" % len(dbs))
    compare(env, os.path.join(out, "catalogue"), one1, "release 1")
    again = os.path.join(env.work, "r1-again.log")
    check(run_workflow(cmd, env.work, again) == 0, "release 1 again: the workflow failed")
    check("Nothing to be done" in open(again).read(), "release 1 again: jobs ran")


def second_release(env, r1, r2, out, one1):
    shutil.copytree(r1, r2)
    env.make_file(os.path.join(r2, "gbbct1.seq"), 0, edited=True)
    env.make_file(os.path.join(r2, "gbbct2.seq"), 1, edited=True)
    env.make_file(os.path.join(r2, "gbinv9.seq"), 40)
    os.unlink(os.path.join(r2, "gbpln8.seq"))
    one2 = env.one_database(r2, os.path.join(env.work, "one2"))
    ask = ["query", "not type:CDS or date:2025"]
    answers = {sorted_answer(env.read(one1 + ask)): "release 1", sorted_answer(env.read(one2 + ask)): "release 2"}
    check(len(answers) == 2, "release 2: the reader's question does not tell the releases apart")
    seen, stop = [], threading.Event()

    def reader():
        while not stop.is_set():
            seen.append(sorted_answer(env.read(["--catalogue", os.path.join(out, "catalogue")] + ask)))

    t = threading.Thread(target=reader)
    t.start()
    log = os.path.join(env.work, "r2.log")
    status = run_workflow(env.workflow(r2, out, ["--cores", "4"]), env.work, log)
    stop.set()
    t.join()
    check(status == 0, "release 2: the workflow failed")
    kinds = [answers.get(a, "neither") for a in seen]
    check(kinds and "neither" not in kinds, "release 2: readers got %s" % sorted(set(kinds)))
    check(kinds and kinds[-1] == "release 2", "release 2: the last reader did not get release 2")
    ran = jobs_of(log, "init")
    check(ran == {"BCT-1", "INV-3", "PLN-2"}, "release 2: databases rebuilt %s, expected BCT-1 INV-3 PLN-2" % sorted(ran))
    check(sorted(os.listdir(os.path.join(out, "db"))) == sorted(catalogue_dbs(out)),
          "release 2: databases left that the catalogue does not name")
    compare(env, os.path.join(out, "catalogue"), one2, "release 2")


def sorted_answer(result):
    status, out = result
    return status, tuple(sorted(out.split()))


def cluster(env, r1, out, one1):
    """The cluster path on the first file of each code."""
    small = os.path.join(env.work, "small")
    os.makedirs(small)
    for code in CODES:
        shutil.copy(os.path.join(r1, "gb%s1.seq" % code), small)
    one = env.one_database(small, os.path.join(env.work, "one-small"))
    cmd = env.workflow(small, out, ["--cluster", SUBMIT, "--jobs", "6", "--latency-wait", "30"])
    check(run_workflow(cmd, env.work, os.path.join(env.work, "cluster.log")) == 0, "cluster: the workflow failed")
    compare(env, os.path.join(out, "catalogue"), one, "cluster")


def kills(env, r1, out, one1, rng):
    cmd = env.workflow(r1, out, ["--cores", "4"])
    log = os.path.join(env.work, "kill.log")
    for i in range(5):
        with open(log, "ab") as f:
            p = subprocess.Popen(cmd, cwd=env.work, stdout=f, stderr=subprocess.STDOUT, start_new_session=True)
            time.sleep(rng.uniform(0.5, 4.0))
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
    check(run_workflow(cmd, env.work, log + ".final") == 0, "kills: the same command did not complete")
    compare(env, os.path.join(out, "catalogue"), one1, "after kills")


def bad_releases(env):
    """Releases the workflow must refuse, naming the file, with nothing built."""
    base = os.path.join(env.work, "bad")
    good = os.path.join(SOURCE, "sample", "ZVGB.seq")
    cases = [("empty", {}, "holds no division file"),
             ("both formats", {"gbbct1.seq": good, "embl1.dat": good}, "files of both formats"),
             ("no division code", {"123.seq": good}, "123.seq: no division code"),
             ("damaged gz", {"gbbct1.seq.gz": b"\x1f\x8b\x08\x00damaged"}, "gbbct1.seq.gz")]
    for i, (why, files, message) in enumerate(cases):
        rel, out = os.path.join(base, "r%d" % i), os.path.join(base, "o%d" % i)
        os.makedirs(rel)
        for name, content in files.items():
            with open(os.path.join(rel, name), "wb") as f:
                f.write(content if isinstance(content, bytes) else open(content, "rb").read())
        p = subprocess.run(env.workflow(rel, out, ["--cores", "2"]), cwd=env.work, capture_output=True)
        text = (p.stdout + p.stderr).decode(errors="replace")
        check(p.returncode == 1, "bad release (%s): status %d" % (why, p.returncode))
        check(message in text, "bad release (%s): no message naming it:\n%s" % (why, text[-2000:]))
        check(not os.path.exists(os.path.join(out, "catalogue")), "bad release (%s): a catalogue was written" % why)
        staged = glob.glob(os.path.join(out, "work", "stage", "*"))
        check(not staged, "bad release (%s): staged files left: %s" % (why, staged))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--data", default=os.path.join(SOURCE, "..", "shared", "data"))
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--seed", type=int, default=int(time.time()))
    args = ap.parse_args()
    if shutil.which("snakemake") is None:
        print("snakemake is not installed: skipped")
        return SKIP
    templates = [f for f in sorted(glob.glob(os.path.join(args.data, "genbank", "gb*.seq")))
                 if os.path.getsize(f) < 1000000]
    if not templates:
        templates = [os.path.join(SOURCE, "sample", "SAMPLE.seq"), os.path.join(SOURCE, "sample", "ZVGB.seq")]
    work = tempfile.mkdtemp(prefix="zelvo-workflow-")
    rng = random.Random(args.seed)
    print("work directory %s, kill seed %d" % (work, args.seed), flush=True)
    try:
        env = Env(args.bin, templates, work)
        r1 = env.make_release(os.path.join(work, "r1"))
        one1 = env.one_database(r1, os.path.join(work, "one1"))
        out = os.path.join(work, "out")
        def timed(part, run):
            started = time.time()
            run()
            print("%s: done in %.1f s" % (part, time.time() - started), flush=True)

        # The cluster path mostly waits on its stand-in scheduler: it runs beside the rest.
        beside = threading.Thread(target=timed, args=("cluster", lambda: cluster(
            env, r1, os.path.join(work, "out-cluster"), one1)))
        beside.start()
        timed("release 1", lambda: first_release(env, r1, out, one1))
        timed("release 2", lambda: second_release(env, r1, os.path.join(work, "r2"), out, one1))
        timed("kills", lambda: kills(env, r1, os.path.join(work, "out-kill"), one1, rng))
        timed("bad releases", lambda: bad_releases(env))
        beside.join()
    finally:
        if not args.keep and not failures:
            shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed; work directory kept: %s" % (len(failures), work))
        return 1
    print("all checks hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
