# Bad input to the module: an exception with the library's message, the interpreter alive, the next call working.
import fcntl
import os
import shutil
import signal
import struct
import subprocess
import sys
import textwrap
import threading

import pytest

import zelvo

ENTRY = "ZVDEMO4"


@pytest.fixture
def db(sample_library):
    with zelvo.Database(sample_library.db, sample_library.divisions) as d:
        yield d


def still_works(d):
    assert d.entry(ENTRY).name == ENTRY
    assert d.sequence(ENTRY, 1, 5)


@pytest.mark.parametrize("call, exception, message", [
    (lambda d: d.entry("NOSUCH"), KeyError, "entry or accession NOSUCH is not in the database"),
    (lambda d: d.sequence("NOSUCH"), KeyError, "sequence NOSUCH is not in the database"),
    (lambda d: d.record(""), KeyError, "is not in the database"),
    (lambda d: d.subsequences("X" * 300), KeyError, "is not in the database"),
    (lambda d: d.sequence(ENTRY, 0, 5), zelvo.Error, "is outside ZVDEMO4, whose positions run from 1 to"),
    (lambda d: d.sequence(ENTRY, 1, 10 ** 9), zelvo.Error, "is outside ZVDEMO4"),
    (lambda d: d.sequence(ENTRY, 1, 10 ** 30), zelvo.Error, "is outside ZVDEMO4"),
    (lambda d: d.sequence(ENTRY, "1", 5), TypeError, ""),
    (lambda d: d.sequence(ENTRY, 9, 3), zelvo.Error, "start must not be after end"),
    (lambda d: d.sequence(ENTRY, strand=0), ValueError, "strand is 1 or -1"),
    (lambda d: d.translate(ENTRY), zelvo.Error, "is not a CDS"),
    (lambda d: d.query("type:CDS and"), zelvo.Error, "query: the query ends where a term is expected"),
    (lambda d: d.query('species:"HOMO'), zelvo.Error, "unbalanced quotes"),
    (lambda d: d.query("color:red"), zelvo.Error, "unknown field color"),
    (lambda d: d.query("(" * 500 + "type:CDS"), zelvo.Error, "nests deeper than"),
])
def test_bad_calls_raise_and_the_next_call_works(db, call, exception, message):
    with pytest.raises(exception) as caught:
        call(db)
    assert message in str(caught.value)
    still_works(db)


def test_closed_database(sample_library):
    d = zelvo.Database(sample_library.db, sample_library.divisions)
    d.close()
    d.close()
    with pytest.raises(zelvo.Error, match="is closed"):
        d.entry(ENTRY)
    with pytest.raises(zelvo.Error, match="is closed"):
        with d:
            pass


@pytest.mark.parametrize("make, message", [
    (lambda tmp: tmp / "none", "does not exist"),
    (lambda tmp: tmp, "is missing: is"),
    (lambda tmp: tmp / "file", "does not exist"),
])
def test_not_a_database(sample_library, tmp_path, make, message):
    (tmp_path / "file").write_text("x")
    with pytest.raises(zelvo.Error, match=message):
        zelvo.Database(make(tmp_path), sample_library.divisions)
    with zelvo.Database(sample_library.db, sample_library.divisions) as d:
        still_works(d)


def test_without_division_directory(sample_library, monkeypatch):
    monkeypatch.delenv("gcgzelvo", raising=False)
    with zelvo.Database(sample_library.db) as d:
        assert ENTRY in d and len(d) > 0
        with pytest.raises(zelvo.Error, match="no division directory"):
            d.entry(ENTRY)


def test_environment_is_the_default(sample_library, monkeypatch):
    monkeypatch.setenv("zelvo", sample_library.db)
    monkeypatch.setenv("gcgzelvo", sample_library.divisions)
    with zelvo.Database() as d:
        still_works(d)


def test_busy_database(sample_library):
    # An exclusive lock as a writer holds it, taken through another open file.
    with open(os.path.join(sample_library.db, "LOCK"), "a+") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        with pytest.raises(zelvo.Busy, match="is in use by"):
            zelvo.Database(sample_library.db, sample_library.divisions)
        fcntl.flock(lock, fcntl.LOCK_UN)
    with zelvo.Database(sample_library.db, sample_library.divisions) as d:
        still_works(d)


def copy_db(sample_library, tmp_path):
    copy = tmp_path / "copy"
    shutil.copytree(sample_library.db, copy, ignore=shutil.ignore_patterns("LOCK"))
    return copy


def test_database_needing_recovery(sample_library, tmp_path):
    copy = copy_db(sample_library, tmp_path)
    st = os.stat(copy)
    header = b"ZLVJRNL1" + struct.pack(">QQ", st.st_dev, st.st_ino)
    h = 1469598103934665603
    for b in header:
        h = ((h ^ b) * 1099511628211) % 2 ** 64
    (copy / "JOURNAL").write_bytes(header + struct.pack(">Q", h))
    with pytest.raises(zelvo.NeedsRecovery, match="idxcheck --recover"):
        zelvo.Database(copy, sample_library.divisions)
    with zelvo.Database(sample_library.db, sample_library.divisions) as d:
        still_works(d)


def test_damaged_index_file_stops_the_call_not_the_interpreter(sample_library, tmp_path):
    copy = copy_db(sample_library, tmp_path)
    locus = copy / "LOCUS"
    with open(locus, "r+b") as f:
        f.truncate(os.path.getsize(locus) // 2)
    good = zelvo.Database(sample_library.db, sample_library.divisions)
    names = list(good)
    with pytest.raises(zelvo.Error) as caught:
        with zelvo.Database(copy, sample_library.divisions) as bad:
            for name in names:
                bad.entry(name)
    assert "LOCUS" in str(caught.value)
    still_works(good)
    good.close()


def test_two_databases_alternate(sample_library, real_library):
    a = zelvo.Database(sample_library.db, sample_library.divisions)
    b = zelvo.Database(real_library.db, real_library.divisions)
    first = list(b)[0]
    for _ in range(3):
        assert a.entry(ENTRY).name == ENTRY
        assert b.entry(first).name == first
    a.close()
    assert b.entry(first).name == first
    b.close()


def test_threads_share_the_library(db):
    want = {n: db.sequence(n) for n in db}
    errors = []

    def reader():
        try:
            for _ in range(20):
                for n, s in want.items():
                    assert db.sequence(n) == s
        except Exception as e:       # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=reader) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_ctrl_c_during_queries(sample_library):
    # SIGINT arrives while a query runs (it stops with "query: interrupted") or
    # between two calls: either way a KeyboardInterrupt, and the next query answers.
    script = textwrap.dedent("""
        import sys, zelvo
        db = zelvo.Database(sys.argv[1], sys.argv[2])
        want = db.query("not type:CDS")
        try:
            print("ready", flush=True)
            while True:
                db.query("not type:CDS or description:sequence")
        except KeyboardInterrupt as e:
            print("interrupted", str(e) in ("", "query: interrupted"), db.query("not type:CDS") == want, flush=True)
    """)
    # A shell's background job ignores SIGINT, and so would the child.
    p = subprocess.Popen([sys.executable, "-c", script, sample_library.db, sample_library.divisions],
                         stdout=subprocess.PIPE, text=True, env=os.environ.copy(),
                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    assert p.stdout.readline() == "ready\n"
    p.send_signal(signal.SIGINT)
    out, _ = p.communicate(timeout=60)
    assert out == "interrupted True True\n"
    assert p.returncode == 0
