#!/usr/bin/env python3
"""Writes a synthetic GenBank or EMBL division made of copies of real entries.

  make_division.py --format genbank|embl --entries N --out FILE [--edited FILE]
                   [--seed S] [--max-bytes B] [--first K] TEMPLATE_FILE...

Entries are taken from the template files (flat files of the chosen format:
GenBank ".seq" files for GenBank, EMBL ".dat" files for EMBL) and copied round
robin until N entries are written.  Each copy gets a unique entry name and
unique accession numbers of the same lengths as the originals, so that fixed
columns stay where they were; accession numbers named in feature locations are
renamed consistently within a copy, so cross-entry pieces find their entries.
Species, the last taxon of the classification, keywords, author surnames,
journal titles and volumes are varied across copies, drawn so that the number of distinct
values grows about as the square root of the division (as in real releases);
lines keep the syntax of their format, since only words inside them change.

--edited writes a second release of the same division: one entry in 20 has a
later date (and so is loaded again), one in 100 is left out, and one in 100 new
entries is added at the end.  Templates larger than --max-bytes (default 40000)
are skipped so that a few huge entries do not dominate the division.

--first K starts the names and accession numbers at the K-th of each kind
(default 0): divisions made with first values far enough apart (20 times the
entries of each, say) hold names and numbers unique across all of them, as the
files of one release do.  --consistent describes a species (its
classification) and a reference (its authors) alike in every copy that names
it, and keeps journal titles as they are, as a real release does; without it they vary independently, and the first
entry loaded decides what the database records for them.
"""
import argparse
import random
import re
import sys

GB_START, EMBL_START = "LOCUS ", "ID   "
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
DIGITS36 = "0123456789" + LETTERS


def read_entries(paths, fmt, max_bytes):
    start = GB_START if fmt == "genbank" else EMBL_START
    entries = []
    for path in paths:
        with open(path, encoding="latin-1", newline="") as f:
            cur = None
            for line in f:
                if line.startswith(start):
                    cur = [line]
                elif cur is not None:
                    cur.append(line)
                    if line.startswith("//"):
                        text = "".join(cur)
                        if len(text) <= max_bytes:
                            entries.append(text)
                        cur = None
    return entries


def split_entry(text, fmt):
    """Annotation part (everything before the sequence) and the sequence part."""
    mark = "\nORIGIN" if fmt == "genbank" else "\nSQ   "
    cut = text.find(mark)
    if cut < 0:
        return text, ""
    cut += 1
    return text[:cut], text[cut:]


def accessions_of(annot, fmt):
    out = []
    if fmt == "genbank":
        block = re.search(r"^ACCESSION   (.*(?:\n {12}.*)*)", annot, re.M)
        if block:
            out = re.findall(r"[A-Z]{1,2}\d{5,6}", block.group(1))
    else:
        for m in re.finditer(r"^AC   (.*)$", annot, re.M):
            out += re.findall(r"[A-Z]{1,2}\d{5,6}", m.group(1))
    return out


def entry_name(annot, fmt):
    first = annot.split("\n", 1)[0]
    return first[12:].split()[0] if fmt == "genbank" else first[5:].split(";")[0].split()[0]


class Namer:
    """Unique names of a given length: letters first, then base-36 digits."""

    def __init__(self, first=0):
        self.next = {}
        self.first = first

    def name(self, length):
        n = self.next.get(length, self.first)
        self.next[length] = n + 1
        tail = []
        for _ in range(length - 1):
            n, d = divmod(n, 36)
            tail.append(DIGITS36[d])
        if n >= 26:
            raise SystemExit("make_division.py: too many entries for names of %d characters" % length)
        return LETTERS[n] + "".join(reversed(tail))

    def accession(self, length):
        # Two letters and digits: the shape the loader expects of a number.
        n = self.next.get(-length, self.first)
        self.next[-length] = n + 1
        digits = length - 2
        n, d = divmod(n, 10 ** digits)
        if n >= 26 * 26:
            raise SystemExit("make_division.py: too many accession numbers of %d characters" % length)
        return LETTERS[n // 26] + LETTERS[n % 26] + "%0*d" % (digits, d)


def variant(rng, copy):
    """A variant number whose distinct values grow about as sqrt(copies)."""
    return rng.randrange(int((copy + 1) ** 0.5) + 1)


def tag(v):
    s = ""
    v += 1
    while v:
        v, d = divmod(v - 1, 26)
        s = LETTERS[d] + s
    return s


def journal(m, jo, jt):
    """A citation's title and volume varied: another journal (a word added to
    the title) for jt, another volume, so another reference, for jo."""
    title = m.group(1) + (tag(jt) + " " if jt else "")
    return title + str(int(m.group(2)) + 1000 * jo)


class Copier:
    def __init__(self, fmt, templates, seed, first=0):
        self.fmt = fmt
        self.rng = random.Random(seed)
        self.namer = Namer(first)
        self.consistent = False
        self.templates = []
        all_acc = set()
        for text in templates:
            annot, seq = split_entry(text, fmt)
            accs = accessions_of(annot, fmt)
            all_acc.update(accs)
            self.templates.append((annot, seq, entry_name(annot, fmt), accs))
        self.acc_re = re.compile(r"\b(" + "|".join(sorted(all_acc, key=len, reverse=True)) + r")\b") \
            if all_acc else None
        self.copies = 0
        # One renaming of accession numbers per round of copies, so that a
        # location naming another template's number finds that round's copy.
        self.round_acc = {}

    def accession_map(self, round_no):
        m = self.round_acc.get(round_no)
        if m is None:
            m = {}
            self.round_acc = {round_no: m}
        return m

    def lines_varied(self, annot, copy):
        rng, fmt = self.rng, self.fmt
        sp, tx, kw, au, jo = (variant(rng, copy) for _ in range(5))
        if self.consistent:
            # A species keeps one classification and a reference (journal,
            # volume, page) one author list wherever they recur.
            tx, au = 2 * sp, jo
        # Journals are fewer than references: their titles vary more slowly.
        jt = variant(rng, copy // 16)
        if self.consistent:
            # A varied title can share its journal code (cut to 18 characters)
            # with the plain one, which would then have two titles.
            jt = 0
        out = []
        for line in annot.split("\n"):
            if fmt == "genbank":
                key = line[:12]
                if key == "  ORGANISM  " and sp:
                    line = line + " " + tag(sp)
                elif key == "KEYWORDS    " and kw and line.rstrip() != "KEYWORDS    .":
                    line = re.sub(r"([A-Za-z0-9])(\s*[;.]|\s*$)", lambda m: m.group(1) + " " + tag(kw) + m.group(2),
                                  line, count=1)
                elif key == "  AUTHORS   " and au:
                    line = re.sub(r"([A-Za-z]),", lambda m: m.group(1) + tag(au).lower() + ",", line, count=1)
                elif key == "  JOURNAL   " and (jo or jt):
                    line = re.sub(r"^(  JOURNAL   [A-Za-z][^0-9(]*? )(\d+)", lambda m: journal(m, jo, jt), line,
                                  count=1)
                elif sp and line.startswith("                     /organism=\""):
                    line = re.sub(r'"$', " " + tag(sp) + '"', line)
            else:
                key = line[:5]
                if key == "OS   " and sp:
                    line = re.sub(r"^(OS   [^(]*?)(\s*\(|\s*$)", lambda m: m.group(1) + " " + tag(sp) + m.group(2),
                                  line, count=1)
                elif key == "KW   " and kw and line.rstrip() != "KW   .":
                    line = re.sub(r"([A-Za-z0-9])(\s*[;.]|\s*$)", lambda m: m.group(1) + " " + tag(kw) + m.group(2),
                                  line, count=1)
                elif key == "RA   " and au:
                    line = re.sub(r"^(RA   [A-Za-z'-]+)", lambda m: m.group(1) + tag(au).lower(), line, count=1)
                elif key == "RL   " and (jo or jt):
                    line = re.sub(r"^(RL   [A-Za-z][^0-9(]*? )(\d+)", lambda m: journal(m, jo, jt), line, count=1)
                elif line.startswith("FT                   /organism=\"") and sp:
                    line = re.sub(r'"$', " " + tag(sp) + '"', line)
            out.append(line)
        text = "\n".join(out)
        if tx:
            # The last taxon of the classification (the genus, usually).
            if fmt == "genbank":
                text = re.sub(r"(\n  ORGANISM  .*\n(?: {12}.*\n)*? {12}.*?)([A-Za-z]+)\.\n",
                              lambda m: m.group(1) + m.group(2) + tag(tx // 2).lower() + ".\n", text, count=1)
            else:
                text = re.sub(r"(\nOC   (?:.*\nOC   )*.*?)([A-Za-z]+)\.\n",
                              lambda m: m.group(1) + m.group(2) + tag(tx // 2).lower() + ".\n", text, count=1)
        return text

    def entry(self):
        """The next copy, with its first line renamed and accession numbers replaced."""
        copy = self.copies
        self.copies += 1
        t = copy % len(self.templates)
        annot, seq, old_name, accs = self.templates[t]
        amap = self.accession_map(copy // len(self.templates))
        for a in accs:
            if a not in amap:
                amap[a] = self.namer.accession(len(a))
        new_name = self.namer.name(len(old_name))
        first, rest = annot.split("\n", 1)
        if self.fmt == "genbank":
            first = first[:12] + first[12:].replace(old_name, new_name, 1)
        else:
            first = first[:5] + first[5:].replace(old_name, new_name, 1)
        # Numbers of other templates named in locations become this round's
        # copies of them; numbers of no template stay and remain pending.
        if self.acc_re is not None:
            rest = self.acc_re.sub(lambda m: amap.get(m.group(1)) or m.group(1), rest)
        rest = self.lines_varied(rest, copy)
        return first + "\n" + rest + seq


def later_date(text, fmt):
    """The same entry dated 2025: the date that reloading compares."""
    if fmt == "genbank":
        first, rest = text.split("\n", 1)
        return re.sub(r"\d\d-([A-Z]{3})-\d{4}(\s*)$", r"01-\g<1>-2025\g<2>", first) + "\n" + rest
    dts = list(re.finditer(r"^DT   \d\d-[A-Z]{3}-\d{4}", text, re.M))
    if len(dts) < 2:
        return text
    m = dts[1]
    return text[:m.start()] + "DT   01-JAN-2025" + text[m.end():]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--format", choices=("genbank", "embl"), required=True)
    ap.add_argument("--entries", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--edited")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--max-bytes", type=int, default=40000)
    ap.add_argument("--first", type=int, default=0)
    ap.add_argument("--consistent", action="store_true")
    ap.add_argument("templates", nargs="+")
    args = ap.parse_args()
    templates = read_entries(args.templates, args.format, args.max_bytes)
    if not templates:
        sys.exit("make_division.py: no entry of at most %d bytes in the template files" % args.max_bytes)
    base = Copier(args.format, templates, args.seed, args.first)
    base.consistent = args.consistent
    edit_rng = random.Random(args.seed + 1)
    edited = open(args.edited, "w", encoding="latin-1", newline="") if args.edited else None
    with open(args.out, "w", encoding="latin-1", newline="") as out:
        for _ in range(args.entries):
            roll = edit_rng.random()
            text = base.entry()
            out.write(text)
            if edited is None or roll < 0.01:
                continue                       # left out of the new release
            edited.write(later_date(text, args.format) if roll < 0.06 else text)
    if edited:
        # New entries of the new release: names and numbers after every earlier one.
        for _ in range(max(1, args.entries // 100)):
            edited.write(base.entry())
        edited.close()


if __name__ == "__main__":
    main()
