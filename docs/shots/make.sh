#!/bin/sh
# Makes the pictures in docs/ again: each script here runs headless on a fresh install, from the
# repository's root, and captures its picture into docs/. Usage: docs/shots/make.sh [path/to/pinata]
set -eu
cd "$(dirname "$0")/../.."
pinata=${1:-build/release/pinata}
for script in docs/shots/*.jsonl; do
    data=$(mktemp -d)
    # hit.jsonl relies on seed 2's level; the others take any.
    XDG_DATA_HOME="$data" PINATA_NO_OPEN_URL=1 "$pinata" --headless --seed 2 --script "$script"
    rm -rf "$data"
    echo "made from $script"
done
