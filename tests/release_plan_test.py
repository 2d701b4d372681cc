#!/usr/bin/python3
"""Tests of the release workflow's planning (workflow/release_plan.py): division codes, grouping and splitting."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "workflow"))
import release_plan  # noqa: E402


class DivisionCode(unittest.TestCase):
    def test_codes(self):
        rows = [("gbbct12", "genbank", "BCT"), ("gbvrt", "genbank", "VRT"), ("gbpln1", "genbank", "PLN"),
                ("gb1", "genbank", "GB"), ("rel_std_hum_01", "embl", "HUM"), ("est5", "embl", "EST"),
                ("123", "genbank", None), ("_7x", "embl", None)]
        for base, fmt, code in rows:
            with self.subTest(base=base):
                self.assertEqual(release_plan.division_code(base, fmt), code)


class Plan(unittest.TestCase):
    def plan(self, counts, max_files, max_entries):
        files = {b: ("/r/%s.seq" % b, ".seq") for b in counts}
        digests = {b: "d" + b for b in counts}
        return release_plan.plan_databases(files, "genbank", counts, digests, max_files, max_entries)

    def test_groups_split_in_file_order(self):
        counts = {"gbbct%d" % i: 10 for i in range(1, 11)}
        counts.update({"gbinv1": 5, "gbinv2": 50, "gbinv3": 5})
        p = self.plan(counts, 4, 30)
        got = [(r["db"].rsplit("-", 1)[0], r["files"], r["entries"]) for r in p]
        self.assertEqual(got, [
            ("BCT-1", ["gbbct1", "gbbct2", "gbbct3"], 30),      # max_entries
            ("BCT-2", ["gbbct4", "gbbct5", "gbbct6"], 30),
            ("BCT-3", ["gbbct7", "gbbct8", "gbbct9"], 30),
            ("BCT-4", ["gbbct10"], 10),                         # natural order: 10 after 9
            ("INV-1", ["gbinv1"], 5),
            ("INV-2", ["gbinv2"], 50),                          # one file is never cut
            ("INV-3", ["gbinv3"], 5)])
        self.assertEqual(len(self.plan(counts, 2, 10 ** 9)), 7)    # max_files

    def test_names_follow_the_contents(self):
        counts = {"gbbct1": 3, "gbbct2": 4}
        a = self.plan(counts, 10, 100)[0]["db"]
        self.assertEqual(a, self.plan(counts, 10, 100)[0]["db"])
        files = {b: ("/x", ".seq") for b in counts}
        other = release_plan.plan_databases(files, "genbank", counts, {"gbbct1": "d", "gbbct2": "changed"}, 10, 100)
        self.assertNotEqual(a, other[0]["db"])

    def test_limits(self):
        for bad in (0, 2001):
            with self.subTest(max_files=bad), self.assertRaises(release_plan.PlanError):
                self.plan({"gbbct1": 1}, bad, 100)


class ReleaseFiles(unittest.TestCase):
    def release(self, names):
        d = tempfile.mkdtemp()
        for n in names:
            open(os.path.join(d, n), "w").close()
        return d

    def test_bad_releases(self):
        rows = [([], "holds no division file"), (["gbbct1.seq", "x1.dat"], "both formats"),
                (["gbbct1.seq", "gbbct1.seq.gz"], "the same division gbbct1"),
                (["42.seq"], "no division code"), (["gbbctabcdefghijk1.seq"], "at most 15 characters")]
        for names, message in rows:
            with self.subTest(names=names):
                with self.assertRaises(release_plan.PlanError) as e:
                    release_plan.release_files(self.release(names))
                self.assertIn(message, str(e.exception))

    def test_format_and_other_files(self):
        d = self.release(["gbbct1.seq", "gbbct2.seq.gz", "README", "gbbct1.adr"])
        files, fmt = release_plan.release_files(d)
        self.assertEqual((sorted(files), fmt), (["gbbct1", "gbbct2"], "genbank"))
        with self.assertRaises(release_plan.PlanError):
            release_plan.release_files(d, "embl")


if __name__ == "__main__":
    unittest.main()
