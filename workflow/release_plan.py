"""The release workflow's planning: division files of a release, their division codes, and the databases they form.

Kept apart from the Snakefile so that the rules stay one program step each and
this logic reads (and can be tried) as plain Python.
"""
import hashlib
import os
import re

EXTENSIONS = {".seq": "genbank", ".seq.gz": "genbank", ".dat": "embl", ".dat.gz": "embl"}
MAX_DIVISIONS = 2000          # division slots of one database
MAX_DIVISION_NAME = 15        # characters of a division name
DEFAULT_HASH = (9973, 1999)   # idxinit's defaults, the least a database gets
MAX_BUCKETS = 100000000


class PlanError(Exception):
    """A release that cannot be built; the message names the file."""


def split_name(file_name):
    """(base name, extension) of a division file, or None for another file."""
    for ext in (".seq.gz", ".dat.gz", ".seq", ".dat"):
        if file_name.endswith(ext) and len(file_name) > len(ext):
            return file_name[: -len(ext)], ext
    return None


def division_code(base, fmt):
    """The letters before the file's number: gbbct12 -> BCT; None when it has none."""
    m = re.match(r"[^0-9]*", base)
    runs = re.findall(r"[A-Za-z]+", m.group(0))
    if not runs:
        return None
    code = runs[-1]
    if fmt == "genbank" and len(runs) == 1 and code.lower().startswith("gb") and len(code) > 2:
        code = code[2:]
    return code.upper()


def release_files(release, fmt=""):
    """{base: (path, extension)} of the release's division files, and their format."""
    if not release or not os.path.isdir(release):
        raise PlanError("release directory %r does not exist (give --config release=DIR)" % release)
    files, formats = {}, {}
    for name in sorted(os.listdir(release)):
        parts = split_name(name)
        if parts is None:
            continue
        base, ext = parts
        path = os.path.join(release, name)
        if not os.path.isfile(path):
            continue
        if not os.access(path, os.R_OK):
            raise PlanError("%s cannot be read" % path)
        if base in files:
            raise PlanError("%s and %s hold the same division %s" % (files[base][0], path, base))
        if len(base) > MAX_DIVISION_NAME:
            raise PlanError("%s: a division name has at most %d characters, %s has %d"
                            % (path, MAX_DIVISION_NAME, base, len(base)))
        files[base] = (path, ext)
        formats.setdefault(EXTENSIONS[ext], path)
    if not files:
        raise PlanError("%s holds no division file (*.seq, *.seq.gz, *.dat, *.dat.gz)" % release)
    if len(formats) > 1:
        raise PlanError("%s holds files of both formats: GenBank %s and EMBL %s"
                        % (release, formats["genbank"], formats["embl"]))
    found = next(iter(formats))
    if fmt and fmt != found:
        raise PlanError("format=%s, but the files of %s are %s (%s)" % (fmt, release, found, formats[found]))
    for base, (path, _) in files.items():
        if division_code(base, found) is None:
            raise PlanError("%s: no division code (the letters before the file's number) in its name" % path)
    return files, found


def natural_key(base):
    return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", base)]


def next_prime(n):
    n = max(n, 2) | 1
    while any(n % d == 0 for d in range(3, int(n ** 0.5) + 1, 2)):
        n += 2
    return n


def hash_sizes(entries, per_entry, kw_per_entry):
    sub = min(MAX_BUCKETS, max(DEFAULT_HASH[0], next_prime(int(entries * per_entry))))
    kw = min(MAX_BUCKETS, max(DEFAULT_HASH[1], next_prime(int(entries * kw_per_entry))))
    return sub, kw


def plan_databases(files, fmt, counts, digests, max_files, max_entries, layout=""):
    """The databases of a release: one per division code, split in file order past
    max_files files or max_entries entries.  Each is named CODE-PART-ID, ID a digest of
    its format, layout and files (names and contents), so a database whose files did
    not change keeps its name and its build."""
    if not 1 <= max_files <= MAX_DIVISIONS:
        raise PlanError("max_files must be from 1 to %d (the division slots of one database)" % MAX_DIVISIONS)
    groups = {}
    for base in sorted(files, key=natural_key):
        groups.setdefault(division_code(base, fmt), []).append(base)
    plan = []
    for code in sorted(groups):
        parts, cur, cur_entries = [], [], 0
        for base in groups[code]:
            n = counts[base]
            if cur and (len(cur) + 1 > max_files or cur_entries + n > max_entries):
                parts.append(cur)
                cur, cur_entries = [], 0
            cur.append(base)
            cur_entries += n
        parts.append(cur)
        for i, bases in enumerate(parts, 1):
            h = hashlib.sha1()
            h.update(("%s\n%s\n" % (fmt, layout)).encode())
            for b in bases:
                h.update(("%s %s\n" % (b, digests[b])).encode())
            plan.append({"db": "%s-%d-%s" % (code, i, h.hexdigest()[:12]), "code": code,
                         "entries": sum(counts[b] for b in bases), "files": bases})
    return plan


def entries_in_address_file(path):
    """Entries an address file lists: its lines that are offsets."""
    with open(path) as f:
        return sum(1 for line in f if line.strip().isdigit())


def write_plan(path, plan):
    with open(path + ".part", "w") as f:
        for row in plan:
            f.write("%s\t%s\t%d\t%s\n" % (row["db"], row["code"], row["entries"], " ".join(row["files"])))
    os.replace(path + ".part", path)


def read_plan(path):
    plan = []
    with open(path) as f:
        for line in f:
            db, code, entries, files = line.rstrip("\n").split("\t")
            plan.append({"db": db, "code": code, "entries": int(entries), "files": files.split()})
    return plan
