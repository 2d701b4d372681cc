#!/bin/sh
# Stand-in for a cluster's submit command (sbatch, qsub...) in the workflow test:
# starts the job script Snakemake hands over as a background process on this
# machine, detached from the caller, and prints a job id as a scheduler would.
set -e
jobscript="$1"
nohup sh "$jobscript" > "$jobscript.out" 2>&1 < /dev/null &
echo "local-$!"
