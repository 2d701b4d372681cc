#!/usr/bin/env python3
"""Runs a command and writes the peak anonymous and file-backed resident memory of it and its children.

    peak_memory.py OUT_FILE COMMAND...

/usr/bin/time gives one maximum resident size, in which the pages of mapped
index files (clean ones that the kernel may drop) and the memory the program
allocates count alike; this samples RssAnon and RssFile of /proc/PID/status
every 20 ms and writes "ANON_KB FILE_KB" (the largest sum over the process
tree of each) to OUT_FILE.  The exit status is the command's.
"""
import os
import subprocess
import sys
import time


def tree(pid):
    """pid and its descendants, as /proc lists them."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for t in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, t)) as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def resident(pid):
    anon = file = 0
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    anon = int(line.split()[1])
                elif line.startswith("RssFile:"):
                    file = int(line.split()[1])
    except OSError:
        pass
    return anon, file


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    child = subprocess.Popen(sys.argv[2:])
    peak_anon = peak_file = 0
    while child.poll() is None:
        sums = [resident(p) for p in tree(child.pid)]
        peak_anon = max(peak_anon, sum(a for a, _ in sums))
        peak_file = max(peak_file, sum(f for _, f in sums))
        time.sleep(0.02)
    with open(sys.argv[1], "w") as f:
        f.write("%d %d\n" % (peak_anon, peak_file))
    sys.exit(child.returncode)


if __name__ == "__main__":
    main()
