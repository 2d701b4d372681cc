# The module against idxread and Biopython over every entry of the real GenBank and EMBL libraries.
import io
import random

import pytest

import zelvo

QUERIES = [
    "type:CDS",
    "not type:CDS",
    "type:CDS and not type:CDS",
    "species:HOMO --under or species:\"ESCHERICHIA COLI\"",
    "keyword:\"LAC OPERON\" or (type:TRNA and not year:1990)",
    "journal:NATURE or author:GILBERT",
    "description:protein and date:1990..2005",
    "division:gbpri1 or division:hum1",
    "accession:X59796 or accession:J01636",
    "species:NOSUCHTAXON",
]


def or_dash(s):
    return s if s else "-"


def iso(stored):
    """A stored date (MM/DD/YY) as idxread entry shows it: YYYY-MM-DD."""
    m, d, y = stored[0:2], stored[3:5], stored[6:8]
    if not (m + d + y).isdigit() or not 1 <= int(m) <= 12 or not 1 <= int(d) <= 31:
        return or_dash(stored.rstrip())
    return "%d-%s-%s" % ((2000 if int(y) < 70 else 1900) + int(y), m, d)


def render(e):
    """An Entry in the lines of idxread entry."""
    out = ["entry\t" + e.name, "description\t" + or_dash(e.description), "length\t%d" % e.length]
    if not e.has_locus:
        return "\n".join(out + ["locus\tnone"]) + "\n"
    out += ["accessions\t" + or_dash(" ".join(e.accessions)), "versions\t" + or_dash(" ".join(e.versions)),
            "molecule\t" + or_dash(e.molecule), "status\t" + or_dash(e.status),
            "organelle\t" + or_dash(e.organelle),
            "division\t%s (rank %d)" % (e.division or "?", e.division_rank), "dates\t%s %s" % tuple(iso(d) for d in e.dates)]
    for label, taxa in (("species", e.species_list), ("host", e.host_list)):
        for t in taxa:
            out += ["%s\t%s" % (label, t.name), "%s path\t%s" % (label, or_dash("; ".join(t.path)))]
        if label == "species" and not taxa:
            out.append("species\t-")
    out.append("keywords\t" + or_dash("; ".join(e.keywords)))
    for r in e.references:
        out += ["reference\t" + r.key, "  journal\t" + or_dash(r.journal), "  year\t" + or_dash(r.year),
                "  authors\t" + or_dash("; ".join(r.authors))]
        if r.journal_title:
            out.append("  journal title\t" + r.journal_title)
    out.append("subsequences\t" + or_dash(" ".join(e.subsequences)))
    return "\n".join(out) + "\n"


def fasta_residues(text):
    """[(name, residues)] of idxread fasta output, in its order."""
    seqs = []
    for line in text.splitlines():
        if line.startswith(">"):
            seqs.append((line[1:].split(" ", 1)[0], []))
        else:
            seqs[-1][1].append(line)
    return [(n, "".join(v)) for n, v in seqs]


def expand(accessions):
    """Accession ranges "AB009057-AB009070" as the numbers they stand for."""
    out = []
    for a in accessions:
        first, _, last = a.partition("-")
        if not last:
            out.append(a)
            continue
        digits = len(first) - len(first.rstrip("0123456789"))
        prefix = first[:len(first) - digits]
        out += ["%s%0*d" % (prefix, digits, n) for n in range(int(first[-digits:]), int(last[-digits:]) + 1)]
    return out


@pytest.fixture(scope="module")
def opened(real_library):
    with zelvo.Database(real_library.db, real_library.divisions) as db:
        yield real_library, db


def test_names_and_entries_equal_idxread(opened):
    lib, db = opened
    names = list(db)
    assert len(db) == len(names) == int(lib.idxread("info").stdout.split("entries\t")[1].split("\n")[0])
    assert len(set(names)) == len(names)
    for name in names:
        assert name in db and name.lower() in db
        assert "\n".join(render(e) for e in db.entries(name)) == lib.idxread("entry", name).stdout, name
        e = db.entry(name)
        # Accessions resolve as in idxread: with a version, without, in another case.
        for alias in e.accessions[:1] + e.versions[:1] + [a.lower() for a in e.accessions[:1]]:
            assert e.name in [x.name for x in db.entries(alias)], alias
        assert db.record(name) == lib.idxread("record", name).stdout


def test_sequences_and_ranges_equal_idxread(opened):
    lib, db = opened
    entries = list(db)
    subseqs = [s for n in entries for s in db.entry(n).subsequences]
    expected = fasta_residues(lib.idxread("fasta", "--file-case", *entries, *subseqs).stdout)
    assert [n for n, _ in expected] == entries + subseqs
    for name, residues in expected:
        assert db.sequence(name) == residues, name
    expected = dict(expected)
    rng = random.Random(22)
    for name in entries + rng.sample(subseqs, min(40, len(subseqs))):
        length = db.entry(name.split(".")[0]).length if "." not in name else len(expected[name])
        if length == 0:
            continue
        a = rng.randint(1, length)
        b = rng.randint(a, length)
        for start, end in ((1, length), (a, b), (b, b)):
            for strand, option in ((1, []), (-1, ["--strand", "-"])):
                want = fasta_residues(lib.idxread("fasta", "--file-case", name, "--range", "%d..%d" % (start, end),
                                                  *option).stdout)
                assert [db.sequence(name, start, end, strand)] == [r for _, r in want], (name, start, end, strand)


def test_subsequences_and_proteins_equal_idxread(opened):
    lib, db = opened
    cds = []
    for name in db:
        rows = ["%s\t%s\t%d\t%d\t%d\t%s" % (s.name, or_dash(s.type), s.length, s.frame, s.genetic_code, s.location)
                for s in db.subsequences(name)]
        assert "".join(r + "\n" for r in rows) == lib.idxread("subseqs", name).stdout, name
        cds += [s.name for s in db.subsequences(name) if s.type == "CDS"]
    if not cds:
        return
    proteins = dict(fasta_residues(lib.idxread("translate", *cds, check=False).stdout))
    for name in cds:
        if name in proteins:
            assert db.translate(name) == proteins[name], name
        else:
            with pytest.raises(zelvo.Error):
                db.translate(name)


@pytest.mark.parametrize("expression", QUERIES)
def test_queries_equal_idxread(opened, expression):
    lib, db = opened
    notes = []
    got = db.query(expression, notes)
    r = lib.idxread("query", expression)
    assert got == r.stdout.split()
    assert ["idxread: note: " + n for n in notes] == r.stderr.splitlines()


def test_seqrecord_equals_biopython_reading(opened):
    SeqIO = pytest.importorskip("Bio.SeqIO")
    lib, db = opened
    for name in db:
        record = db.seqrecord(name)
        text = db.record(name)
        theirs = SeqIO.read(io.StringIO(text), "embl" if text.startswith("ID   ") else "genbank")
        assert (record.id, record.name, record.description) == (theirs.id, theirs.name, theirs.description), name
        assert str(record.seq) == str(theirs.seq).upper(), name
        for key in ("accessions", "organism", "taxonomy", "keywords"):
            assert record.annotations.get(key) == theirs.annotations.get(key), (name, key)
        assert record.annotations["zelvo_accessions"] == expand(theirs.annotations["accessions"]), name
        mine = record.annotations.get("references", [])
        assert [(r.title, r.authors, r.journal) for r in mine] == \
            [(r.title, r.authors, r.journal) for r in theirs.annotations.get("references", [])]
        # One feature per subsequence, located where Biopython locates the same feature.
        assert [f.id for f in record.features] == db.entry(name).subsequences
        located = {(f.type.upper(), str(f.location)) for f in theirs.features}
        for f in record.features:
            if f.location is not None:
                assert (f.type.upper(), str(f.location)) in located, (name, f.id)
