#!/usr/bin/env bash
# The full soak of the player's saved data on the real game binary: 300 random kills of a playing,
# buying game (PINATA_SOAK_KILLS), then 20 rounds of two processes of the same player at once
# (PINATA_SOAK_ROUNDS). Each prints its numbers: kills, corrupt stores, lost commits.
# Usage: scripts/soak.sh [release|asan]   (default release: the kills land in more places per minute)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(( $(nproc) < 5 ? $(nproc) : 5 ))" --target pinata pinata_tests
tests="build/$preset/tests/pinata_tests"
PINATA_SOAK_KILLS="${PINATA_SOAK_KILLS:-300}" "$tests" --gtest_filter='KillLoop.*'
PINATA_SOAK_ROUNDS="${PINATA_SOAK_ROUNDS:-20}" "$tests" --gtest_filter='TwoProcesses.ShortLaunches*'
