#!/usr/bin/env bash
# Installs what is missing, then runs every test: the whole suite with AddressSanitizer and
# UndefinedBehaviorSanitizer (GCC), the whole suite built with clang, the embedded backend and store
# suites with ThreadSanitizer, and a short run of each fuzz target (FUZZ_SECONDS each, default 20).
# Each stage says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="$(nproc)"
FUZZ_SECONDS="${FUZZ_SECONDS:-20}"

timings=()
stage() { # NAME COMMAND...: runs it, notes its time
    local name="$1" start=$SECONDS
    shift
    echo "=== $name"
    "$@"
    timings+=("$(printf '%-28s %5d s' "$name" $((SECONDS - start)))")
}
preset() { # NAME: configure, build and test one preset
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j"$JOBS"
    ctest --preset "$1" -j"$JOBS"
}

stage "install dependencies" scripts/install-deps.sh
stage "asan: build and all tests" preset asan
stage "clang: build and all tests" preset clang
stage "tsan: backend and store" preset tsan
stage "fuzz: ${FUZZ_SECONDS} s a target" scripts/fuzz.sh "$FUZZ_SECONDS"

echo "=== all tests passed"
printf '%s\n' "${timings[@]}"
