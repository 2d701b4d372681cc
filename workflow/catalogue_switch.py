"""The release workflow's last step: OUT/catalogue replaced in one rename, then the databases it no longer names removed.

Readers (idxread --catalogue) hold a shared lock on the catalogue file they
opened for as long as they read.  The old catalogue is kept under a second
name (work/catalogue.prev) before the rename; its databases are removed only
once an exclusive lock on it shows that no reader of it is left.  A run killed
between the rename and the removal leaves work/catalogue.prev, and the next run
finishes the removal.
"""
import fcntl
import os
import shutil


def catalogue_text(fmt, plan, entries):
    lines = ["zelvo-catalogue 1 %s" % fmt,
             "# database\tdivision files\tdivisions\tentries (paths relative to this file)"]
    for row in plan:
        d = "db/%s" % row["db"]
        lines.append("%s/index\t%s/div\t%s\t%d" % (d, d, " ".join(row["files"]), entries[row["db"]]))
    return "\n".join(lines) + "\n"


def entries_of_info(path):
    with open(path) as f:
        for line in f:
            if line.startswith("entries\t"):
                return int(line.split("\t")[1])
    raise ValueError("%s has no entries line" % path)


def sync_dir(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def switch(out, text, keep_dbs, keep_stage):
    """Puts text in place as out/catalogue, then removes what it does not name."""
    cat = os.path.join(out, "catalogue")
    prev = os.path.join(out, "work", "catalogue.prev")
    part = cat + ".part"
    with open(part, "w") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    if os.path.exists(cat) and not os.path.exists(prev):
        os.link(cat, prev)
    os.replace(part, cat)
    sync_dir(out)
    if os.path.exists(prev):
        with open(prev) as old:
            fcntl.flock(old.fileno(), fcntl.LOCK_EX)   # waits for the readers of the old catalogue
            remove_unnamed(out, keep_dbs, keep_stage)
        os.unlink(prev)
    else:
        remove_unnamed(out, keep_dbs, keep_stage)


def remove_unnamed(out, keep_dbs, keep_stage):
    dbs = os.path.join(out, "db")
    for name in sorted(os.listdir(dbs)) if os.path.isdir(dbs) else []:
        if name not in keep_dbs:
            shutil.rmtree(os.path.join(dbs, name))
    stage = os.path.join(out, "work", "stage")
    for name in sorted(os.listdir(stage)) if os.path.isdir(stage) else []:
        base = name[:-5] if name.endswith(".part") else name
        if base.rsplit(".", 1)[0] not in keep_stage:
            os.unlink(os.path.join(stage, name))
