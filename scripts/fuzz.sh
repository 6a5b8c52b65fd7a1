#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz/*_fuzz.cpp, clang preset "fuzz") and runs each for SECONDS
# (default 60) on a copy of its seed corpus, FUZZ_JOBS targets at a time (default: the core count).
# Prints executions and crashes per target; a crash's input is kept in build/fuzz/artifacts/<Name>/.
# Exits non-zero when any target crashed.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-60}"
case "$SECONDS_EACH" in
'' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac
JOBS="${FUZZ_JOBS:-$(nproc)}"

# The fuzz preset builds with Ninja: a tree made by another generator is configured afresh.
if [ -f build/fuzz/CMakeCache.txt ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' build/fuzz/CMakeCache.txt; then
    rm -rf build/fuzz
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

ROOT="$PWD/build/fuzz"
WORK="$ROOT/run"
rm -rf "$WORK"
mkdir -p "$WORK"

run_one() { # NAME: fuzz it, leave its log in $WORK/NAME.log
    local name="$1" corpus="$WORK/$1-corpus" artifacts="$ROOT/artifacts/$1/"
    mkdir -p "$corpus" "$artifacts"
    if [ -d "tests/fuzz/corpus/$name" ]; then cp -r "tests/fuzz/corpus/$name/." "$corpus/"; fi
    # The fuzzer's own exit code says crash or not; the summary reads it from the log.
    "$ROOT/tests/fuzz/fuzz_$name" "$corpus" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts" >"$WORK/$name.log" 2>&1 || true
}

names=()
for src in tests/fuzz/*_fuzz.cpp; do
    names+=("$(basename "$src" _fuzz.cpp)")
done
echo "Fuzzing ${#names[@]} targets for ${SECONDS_EACH} s each, ${JOBS} at a time"
running=0
for name in "${names[@]}"; do
    run_one "$name" &
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

crashed=0
printf '%-16s %14s %8s  %s\n' target executions crashes "crash input"
for name in "${names[@]}"; do
    log="$WORK/$name.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | head -1)
    crashes=0
    if [ -n "$artifact" ] || grep -q -e '^==[0-9]*==ERROR' -e 'runtime error:' -e 'deadly signal' "$log"; then
        crashes=1
        crashed=1
    fi
    printf '%-16s %14s %8s  %s\n' "$name" "${execs:-?}" "$crashes" "${artifact:-}"
    if [ "$crashes" -ne 0 ]; then
        echo "--- $name: the end of its log ($log)"
        tail -40 "$log"
    fi
done
exit "$crashed"
