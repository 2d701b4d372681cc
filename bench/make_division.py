#!/usr/bin/env python3
"""Writes a synthetic GenBank division of N entries to standard output.

Each entry has an accession, keywords, a species with its classification, two
references (a journal article and a submission) with authors, and a feature
table with a spliced CDS, a complemented CDS and a tRNA, so that loading it
exercises every part of the loader.  Usage: make_division.py N [SEED]
"""
import random
import sys

n = int(sys.argv[1])
rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 1)
species = [("Homo sapiens", "Eukaryota; Metazoa; Chordata; Mammalia; Primates; Hominidae; Homo."),
           ("Mus musculus", "Eukaryota; Metazoa; Chordata; Mammalia; Rodentia; Muridae; Mus."),
           ("Escherichia coli", "Bacteria; Proteobacteria; Gammaproteobacteria; Enterobacterales; Escherichia."),
           ("Drosophila melanogaster", "Eukaryota; Metazoa; Arthropoda; Insecta; Diptera; Drosophila.")]
journals = ["J. Mol. Biol. {v}:{p}-{q}({y})", "Nature {v}, {p}-{q} ({y})", "Gene {v}:{p}-{q}({y})"]
out = sys.stdout
for i in range(n):
    length = rng.randrange(600, 3000)
    seq = "".join(rng.choice("acgt") for _ in range(length))
    name = "SYN%06d" % i
    org, classif = species[i % len(species)]
    y = 1980 + i % 40
    out.write("LOCUS       %-16s%12d bp    DNA     linear   SYN 12-MAR-2021\n" % (name, length))
    out.write("DEFINITION  Synthetic entry %d.\n" % i)
    out.write("ACCESSION   %s%05d\n" % ("ZYXWVUTSRQ"[i // 100000 % 10], i % 100000))
    out.write("KEYWORDS    synthetic; keyword %d.\n" % (i % 97))
    out.write("SOURCE      %s\n  ORGANISM  %s\n            %s\n" % (org, org, classif))
    out.write("REFERENCE   1  (bases 1 to %d)\n" % length)
    out.write("  AUTHORS   Author%d,A., Writer%d,B. and Smith,J.\n" % (i % 500, i % 300))
    out.write("  TITLE     A synthetic study\n")
    out.write("  JOURNAL   " + journals[i % 3].format(v=100 + i % 50, p=1 + i % 900, q=10 + i % 900, y=y) + "\n")
    out.write("REFERENCE   2  (bases 1 to %d)\n" % length)
    out.write("  AUTHORS   Submitter%d,C.\n  TITLE     Direct Submission\n" % (i % 200))
    out.write("  JOURNAL   Submitted (12-MAR-2021) Synthetic Institute, Nowhere\n")
    out.write("FEATURES             Location/Qualifiers\n")
    out.write("     source          1..%d\n                     /organism=\"%s\"\n" % (length, org))
    a = rng.randrange(1, length // 4)
    out.write("     CDS             join(%d..%d,%d..%d)\n" % (a, a + 99, a + 200, a + 298))
    out.write("                     /gene=\"gene%d\"\n                     /codon_start=1\n" % i)
    b = rng.randrange(length // 2, length - 200)
    out.write("     CDS             complement(%d..%d)\n" % (b, b + 149))
    out.write("     tRNA            %d..%d\n                     /product=\"tRNA-Gly\"\n" % (length - 80, length - 10))
    out.write("ORIGIN\n")
    for p in range(0, length, 60):
        chunk = seq[p:p + 60]
        out.write("%9d %s\n" % (p + 1, " ".join(chunk[k:k + 10] for k in range(0, len(chunk), 10))))
    out.write("//\n")
