#!/bin/sh
# Builds pinata-server and the load benchmark (release preset) and runs it; see docs/load.md.
# Arguments go to the benchmark (pinata_load_bench --help). With 10 cores or more the client and
# pgbench, each server instance and PostgreSQL get cores of their own; on fewer, everything shares.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j"${JOBS:-5}" --target pinata-server pinata_load_bench
cores=$(nproc)
layout=""  # the benchmark's own: client 0-1, instances 2-3 and 4-5, PostgreSQL 6-9
if [ "$cores" -lt 10 ]; then
    all="0-$((cores - 1))"
    echo "run.sh: only $cores cores: client, servers and PostgreSQL share them; the figures say little" >&2
    layout="--client-cpus $all --server-cpus $all/$all --pg-cpus $all"
fi
# shellcheck disable=SC2086 # the layout is split on purpose; later arguments override it
exec build/release/bench/server/pinata_load_bench $layout "$@"
