# Databases for the tests of the Python module, made with the programs of the build under test.
import os
import subprocess
from pathlib import Path

import pytest

BIN = Path(os.environ.get("ZELVO_BIN_DIR", Path(__file__).resolve().parents[2] / "build"))
SOURCE = Path(os.environ.get("ZELVO_SOURCE_DIR", Path(__file__).resolve().parents[2]))
SHARED = Path(os.environ.get("ZELVO_SHARED_DATA", SOURCE.parent / "shared" / "data"))

# (library folder, extension, idxinit options)
LIBRARIES = {"genbank": ("genbank", ".seq", []), "embl": ("embl", ".dat", ["--embl"])}


def program(name, *args, env=None, check=True):
    """Runs a program of the build; its completed process (output as Latin-1 text)."""
    r = subprocess.run([str(BIN / name), *map(str, args)], capture_output=True, env=env)
    r.stdout, r.stderr = r.stdout.decode("latin-1"), r.stderr.decode("latin-1")
    if check and r.returncode != 0:
        raise AssertionError("%s %s: status %d\n%s" % (name, " ".join(map(str, args)), r.returncode, r.stderr))
    return r


def make_database(db, divisions_dir, extension, init_options):
    """idxinit, idxaddr and idxload over every division file of divisions_dir."""
    files = sorted(p for p in Path(divisions_dir).iterdir() if p.suffix == extension)
    env = dict(os.environ, zelvo=str(db), gcgzelvo=str(divisions_dir))
    db.mkdir(parents=True, exist_ok=True)
    program("idxinit", *init_options, *[p.stem for p in files], env=env)
    address = db.parent / (db.name + ".adr")
    program("idxaddr", *files, "-o", address, env=env)
    program("idxload", "a", address, env=env)
    program("idxcheck", "--db", db, "--divisions", divisions_dir, env=env)
    return db


class Library:
    """A loaded database over one library of the shared data, and idxread over it."""

    def __init__(self, db, divisions):
        self.db, self.divisions = str(db), str(divisions)

    def idxread(self, *args, check=True):
        return program("idxread", "--db", self.db, "--divisions", self.divisions, *args, check=check)


@pytest.fixture(scope="session", params=sorted(LIBRARIES))
def real_library(request, tmp_path_factory):
    folder, extension, options = LIBRARIES[request.param]
    divisions = SHARED / folder
    if not divisions.is_dir():
        pytest.skip("%s absent" % divisions)
    db = make_database(tmp_path_factory.mktemp(request.param) / "db", divisions, extension, options)
    return Library(db, divisions)


@pytest.fixture(scope="session")
def sample_library(tmp_path_factory):
    """The bundled sample, always there: the database of the error tests."""
    divisions = SOURCE / "sample"
    db = make_database(tmp_path_factory.mktemp("sample") / "db", divisions, ".seq", [])
    return Library(db, divisions)
