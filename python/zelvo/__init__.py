"""Read zelvo databases from Python: entries, sequences, subsequences, queries.

    import zelvo
    with zelvo.Database("/data/zelvo-db", divisions="/data/genbank") as db:
        e = db.entry("J01636")                 # a name or an accession, any case, with or without version
        cds = db.sequence(e.subsequences[0])   # residues, as idxread fasta prints them
        piece = db.sequence(e.name, 10, 60, strand=-1)
        names = db.query('species:"ESCHERICHIA COLI" --under and type:CDS')

Database() without arguments takes the directories from the environment
variables zelvo and gcgzelvo, as the programs do.  Errors are exceptions:
KeyError for a name that is not in the database, zelvo.Busy when another
program holds the database, zelvo.NeedsRecovery when an interrupted update
must be recovered first, zelvo.Error (with the library's message) for the
rest.  The library keeps one database open per process; two Database objects
both work, each call reopening its own database when the other was used last.
"""
import operator
import os
from dataclasses import dataclass, field
from typing import List, Optional, Tuple

from ._zelvo import Busy, Error, NeedsRecovery
from . import _zelvo

__all__ = ["Database", "Entry", "Reference", "Taxon", "Subsequence", "Error", "Busy", "NeedsRecovery"]


@dataclass
class Taxon:
    name: str
    path: List[str]          # the classification, from the top down to its parent


@dataclass
class Reference:
    key: str
    journal: str             # the journal's code ("" when unknown)
    journal_title: str       # its title as first met ("" when none is stored)
    year: str
    authors: List[str]


@dataclass
class Subsequence:
    name: str
    type: str                # CDS, RRNA, TRNA... ("" when unset)
    length: int
    location: str            # the location of the feature that made it
    frame: int
    genetic_code: int        # the NCBI table number


@dataclass
class Entry:
    """An entry as `idxread entry` shows it (names and values as the database stores them)."""
    name: str
    description: str
    length: int
    accessions: List[str]    # the primary first
    versions: List[str]
    molecule: str
    status: str
    organelle: str
    division: str
    division_rank: int
    dates: Tuple[str, str]   # as stored, MM/DD/YY
    species_list: List[Taxon]
    host_list: List[Taxon]
    keywords: List[str]
    references: List[Reference]
    subsequences: List[str]
    has_locus: bool = True

    @property
    def species(self) -> Optional[str]:
        return self.species_list[0].name if self.species_list else None

    @property
    def taxonomy(self) -> List[str]:
        return list(self.species_list[0].path) if self.species_list else []

    @property
    def host(self) -> Optional[str]:
        return self.host_list[0].name if self.host_list else None


def _entry(d):
    return Entry(name=d["name"], description=d["description"], length=d["length"],
                 accessions=d["accessions"], versions=d["versions"], molecule=d["molecule"],
                 status=d["status"], organelle=d["organelle"], division=d["division"],
                 division_rank=d["division_rank"], dates=tuple(d["dates"]),
                 species_list=[Taxon(**t) for t in d["species"]],
                 host_list=[Taxon(**t) for t in d["host"]], keywords=d["keywords"],
                 references=[Reference(**r) for r in d["references"]],
                 subsequences=d["subsequences"], has_locus=d["has_locus"])


def _info(text):
    """idxread info's lines as a dict; files and divisions as lists of their fields."""
    info = {"files": {}, "divisions": []}
    for line in text.splitlines():
        key, _, rest = line.partition("\t")
        if key == "file":
            name, _, state = rest.partition("\t")
            info["files"][name] = state.split("\t")
        elif key == "division":
            info["divisions"].append(rest.split("\t"))
        elif key in ("entries", "deleted sequences", "accession length"):
            info[key] = int(rest)
        else:
            info[key] = rest
    return info


def _position(p):
    """A position for the library: an int, those beyond 64 bits brought to its edge (outside any sequence)."""
    if p is None:
        return None
    p = operator.index(p)
    return max(-2 ** 63, min(p, 2 ** 63 - 1))


class Database:
    """A zelvo database, opened read-only (it holds the shared lock while open)."""

    def __init__(self, path=None, divisions=None):
        path = path if path is not None else os.environ.get("zelvo", "")
        divisions = divisions if divisions is not None else os.environ.get("gcgzelvo", "")
        self._key = (os.fspath(path), os.fspath(divisions))
        self._open = False
        _zelvo.open(*self._key)
        self._open = True

    @property
    def path(self):
        return self._key[0]

    @property
    def divisions(self):
        return self._key[1] or None

    def _k(self):
        if not self._open:
            raise Error("the database %s is closed" % self._key[0])
        return self._key

    def close(self):
        if self._open:
            self._open = False
            _zelvo.close(*self._key)

    def __enter__(self):
        self._k()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self):
        return "zelvo.Database(%r, divisions=%r)%s" % (self.path, self.divisions,
                                                        "" if self._open else " (closed)")

    # ---- the whole database ----
    def info(self):
        """What idxread info says, as a dict."""
        return _info(_zelvo.info(*self._k()))

    def names(self):
        """The names of every entry (not their subsequences), in record order."""
        return _zelvo.entry_names(*self._k())

    def __len__(self):
        return len(self.names())

    def __iter__(self):
        return iter(self.names())

    def __contains__(self, name):
        return isinstance(name, str) and _zelvo.contains(*self._k(), name)

    # ---- one entry or sequence ----
    def entry(self, name):
        """The entry a name or an accession stands for (the first one, for an accession of several)."""
        return self.entries(name)[0]

    def entries(self, name):
        """Every entry a name or an accession stands for."""
        return [_entry(d) for d in _zelvo.entries(*self._k(), name)]

    def sequence(self, name, start=None, end=None, strand=1):
        """Residues start..end (1-based, inclusive; default the whole sequence); strand -1 reads
        the other strand (the reverse complement of start..end)."""
        if strand not in (1, -1, "+", "-"):
            raise ValueError("strand is 1 or -1, not %r" % (strand,))
        return _zelvo.sequence(*self._k(), name, _position(start), _position(end), strand in (-1, "-"))

    def translate(self, name):
        """The protein of a CDS."""
        return _zelvo.translate(*self._k(), name)

    def record(self, name):
        """The entry's lines as they stand in its division file."""
        return _zelvo.record(*self._k(), name)

    def subsequences(self, name):
        """The subsequences of an entry: name, type, length, location, frame, genetic code."""
        return [Subsequence(**d) for d in _zelvo.subsequences(*self._k(), name)]

    def query(self, expression, notes=None):
        """The names of the sequences an idxread query expression selects, in record order.
        Given a list, notes receives the remarks idxread prints (a value that names nothing...)."""
        names, said = _zelvo.query(*self._k(), expression)
        if notes is not None:
            notes.extend(said)
        return names

    def seqrecord(self, name):
        """The entry as a Biopython SeqRecord (needs Biopython)."""
        from .seqrecord import to_seqrecord
        return to_seqrecord(self, name)
