#!/usr/bin/env bash
# Installs what is missing, then runs every test: the whole suite with AddressSanitizer and
# UndefinedBehaviorSanitizer (GCC), the whole build again with clang (its warnings), the embedded
# backend and store suites built with clang and ThreadSanitizer, and a short run of each fuzz target
# (FUZZ_SECONDS each, default 20). Each stage says how long it took.
# The suites run under a virtual X server (Xvfb), so the window tests run too; with
# PINATA_REQUIRE_DISPLAY set, a window test that cannot open its window fails instead of skipping.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="$(nproc)"
FUZZ_SECONDS="${FUZZ_SECONDS:-20}"
# Many tests wait on real time (pings, timeouts, child processes), so twice as many run at once as
# there are cores.
TEST_JOBS="${TEST_JOBS:-$((JOBS * 2))}"

timings=()
stage() { # NAME COMMAND...: runs it, notes its time
    local name="$1" start=$SECONDS
    shift
    echo "=== $name"
    "$@"
    timings+=("$(printf '%-28s %5d s' "$name" $((SECONDS - start)))")
}
configure() { # NAME: configure one preset; a tree made by another generator is configured afresh
    local cache="build/$1/CMakeCache.txt"
    if [ -f "$cache" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$cache"; then
        rm -rf "build/$1"
    fi
    cmake --preset "$1" >/dev/null
}
with_display() { # COMMAND...: runs it on a fresh virtual X server
    PINATA_REQUIRE_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
}
build() { # NAME: configure and build one preset
    configure "$1"
    cmake --build --preset "$1" -j"$JOBS"
}
preset() { # NAME [CTEST ARGS...]: configure, build and test one preset
    local name="$1"
    shift
    build "$name"
    with_display ctest --preset "$name" -j"$TEST_JOBS" "$@"
}

stage "install dependencies" scripts/install-deps.sh
stage "asan: build and all tests" preset asan
# Every test ran under asan above; clang builds everything for its warnings, and its code runs
# under ThreadSanitizer next.
# CLANG_BUILD=0 leaves this stage out (CI: warnings are not errors, so the stage only prints them,
# and the tsan and fuzz stages build with clang too).
if [ "${CLANG_BUILD:-1}" != 0 ]; then stage "clang: build everything" build clang; fi
stage "tsan: backend and store" preset tsan
stage "fuzz: ${FUZZ_SECONDS} s a target" scripts/fuzz.sh "$FUZZ_SECONDS"

echo "=== all tests passed"
printf '%s\n' "${timings[@]}"
