#!/usr/bin/env python3
"""Writes a GenBank division of minimal entries that stresses one list or table of the database.

  make_pathological.py --case CASE --entries N --out FILE

CASE is one of:
  tiny        N entries of a few lines each (LOCUS, ACCESSION, ORIGIN, one
              residue, "//"): the per-entry costs and the name tables alone;
  accession   N entries that all list the accession number PMASTER01 after
              their own: one short list of N values;
  species     N entries of one species, Pathologica uniformis: one long list
              of N values;
  author      N entries, each citing a reference of its own, all by one
              author, Smith,J.: one author on N references.
Names and accession numbers are P followed by 7 digits (N up to 10,000,000).
The entries are small so that millions of them fit in a few hundred MB.
"""
import argparse
import sys


def entry(case, i):
    name = "P%07d" % i
    lines = ["LOCUS       %-16s %11d bp    DNA     linear   UNA 01-JAN-2000" % (name, 10)]
    if case != "tiny":
        lines.append("DEFINITION  Pathological test entry %d." % i)
    lines.append("ACCESSION   %s%s" % (name, " PMASTER01" if case == "accession" else ""))
    if case == "species":
        lines += ["SOURCE      Pathologica uniformis",
                  "  ORGANISM  Pathologica uniformis",
                  "            Eukaryota; Metazoa; Pathologica."]
    if case == "author":
        lines += ["REFERENCE   1  (bases 1 to 10)",
                  "  AUTHORS   Smith,J.",
                  "  TITLE     Paper number %d" % i,
                  "  JOURNAL   J. Pathol. Tests %d (%d), %d-%d (1999)" % (i // 1000 + 1, i % 1000 + 1, i % 997 + 1,
                                                                     i % 997 + 9)]
    if case == "tiny":
        lines += ["ORIGIN", "        1 a", "//"]
        lines[0] = "LOCUS       %-16s %11d bp    DNA     linear   UNA 01-JAN-2000" % (name, 1)
    else:
        lines += ["ORIGIN", "        1 acgtacgtac", "//"]
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--case", choices=("tiny", "accession", "species", "author"), required=True)
    ap.add_argument("--entries", type=int, required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    if a.entries < 1 or a.entries > 10_000_000:
        sys.exit("make_pathological.py: --entries must be 1..10000000")
    with open(a.out, "w") as out:
        chunk = []
        for i in range(1, a.entries + 1):
            chunk.append(entry(a.case, i))
            if len(chunk) == 10000:
                out.write("".join(chunk))
                chunk = []
        out.write("".join(chunk))


if __name__ == "__main__":
    main()
