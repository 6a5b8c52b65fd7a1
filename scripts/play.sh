#!/usr/bin/env bash
# Installs what is missing, builds the release preset and opens the game window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target pinata
exec build/release/pinata "$@"
