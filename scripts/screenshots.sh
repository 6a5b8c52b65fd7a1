#!/usr/bin/env bash
# Remakes every docs/<name>.png that has a headless script docs/shots/<name>.jsonl: the release
# binary plays the script headless in a fresh temporary folder (its own data path, so a new
# player), and the script's capture of "shot.png" there becomes docs/<name>.png. A sibling
# docs/shots/<name>.args holds that script's extra command-line arguments (split on white space,
# lines starting with # ignored). A picture the game cannot capture itself (the window is secure
# before the player's data are loaded) has a script docs/shots/<name>.sh instead, given the binary
# and the picture's path. Names given on the command line remake only those.
# Usage: scripts/screenshots.sh [NAME...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(( $(nproc) < 5 ? $(nproc) : 5 ))" --target pinata >/dev/null
root="$PWD"
bin="$root/build/release/pinata"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    for script in docs/shots/*.jsonl docs/shots/*.sh; do names+=("$(basename "${script%.*}")"); done
fi

failed=0
for name in "${names[@]}"; do
    if [ -x "$root/docs/shots/$name.sh" ]; then
        if "$root/docs/shots/$name.sh" "$bin" "$root/docs/$name.png"; then
            echo "docs/$name.png"
        else
            echo "$name: docs/shots/$name.sh failed" >&2
            failed=1
        fi
        continue
    fi
    script="$root/docs/shots/$name.jsonl"
    if [ ! -f "$script" ]; then
        echo "$name: no script $script" >&2
        failed=1
        continue
    fi
    args=()
    if [ -f "$root/docs/shots/$name.args" ]; then
        read -ra args <<<"$(grep -v '^[[:space:]]*#' "$root/docs/shots/$name.args" | tr '\n' ' ')"
    fi
    work="$(mktemp -d)"
    if (cd "$work" && XDG_DATA_HOME="$work/data" "$bin" --headless "${args[@]}" --script "$script" \
        >"$work/out.log" 2>&1) && [ -f "$work/shot.png" ]; then
        mv "$work/shot.png" "docs/$name.png"
        echo "docs/$name.png"
    else
        echo "$name: no shot.png written; the run said:" >&2
        tail -20 "$work/out.log" >&2
        failed=1
    fi
    rm -rf "$work"
done
exit "$failed"
