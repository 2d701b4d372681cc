"""An entry of a zelvo database as a Biopython SeqRecord.

What the index holds verbatim comes from the database: the name, the
accession numbers (annotation "zelvo_accessions", ranges expanded), the sequence, and one SeqFeature per subsequence, located
by the location of the feature that made it.  The free texts the index keeps
normalised (upper case, cut to the stored widths: organism, classification,
keywords, references) are read by Biopython from the entry's own lines
(db.record), so that they are the ones a Biopython user knows.  The id is the
first version (else the primary accession) and the description the entry's
(without its final full stop for GenBank), as Biopython reads them.
"""
import io

from Bio import SeqIO
from Bio.Seq import Seq
from Bio.SeqFeature import Location, SeqFeature
from Bio.SeqRecord import SeqRecord

# Types stored upper case, as the feature keys of the flat files write them.
_FEATURE_KEYS = {"RRNA": "rRNA", "TRNA": "tRNA", "MRNA": "mRNA", "SCRNA": "scRNA", "SNRNA": "snRNA",
                 "SNORNA": "snoRNA", "MISC_RNA": "misc_RNA", "PRECURSOR_RNA": "precursor_RNA",
                 "NCRNA": "ncRNA", "TMRNA": "tmRNA"}


def _location(text, length):
    try:
        return Location.fromstring(text, length)
    except Exception:
        return None     # a location Biopython cannot read (a reference to another entry...)


def to_seqrecord(db, name):
    entry = db.entry(name)
    text = db.record(entry.name)
    fmt = "embl" if text.startswith("ID   ") else "genbank"
    parsed = SeqIO.read(io.StringIO(text), fmt)
    seq = db.sequence(entry.name).upper()
    annotations = dict(parsed.annotations)
    # The file may write a run of accessions as one range (EMBL "X1-X9"): the
    # database holds every one, Biopython's reading the range; both are kept.
    annotations["zelvo_accessions"] = list(entry.accessions)
    ident = entry.versions[0] if entry.versions else entry.accessions[0] if entry.accessions else entry.name
    description = entry.description
    if fmt == "genbank" and description.endswith("."):
        description = description[:-1]
    record = SeqRecord(Seq(seq), id=ident, name=entry.name, description=description,
                       annotations=annotations, dbxrefs=list(parsed.dbxrefs))
    for sub in db.subsequences(entry.name):
        feature = SeqFeature(_location(sub.location, entry.length),
                             type=_FEATURE_KEYS.get(sub.type, sub.type), id=sub.name)
        feature.qualifiers["zelvo_name"] = [sub.name]
        feature.qualifiers["zelvo_location"] = [sub.location]
        if sub.type == "CDS":
            feature.qualifiers["codon_start"] = [str(sub.frame)]
            feature.qualifiers["transl_table"] = [str(sub.genetic_code)]
        record.features.append(feature)
    return record
