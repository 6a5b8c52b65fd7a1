#!/usr/bin/env bash
# The connection screen with no connection, once it has said so. The window is secure there, so the
# game refuses its own captures: this one is taken from the X server, which cannot keep a window out
# of a capture. Usage (scripts/screenshots.sh runs it): offline.sh PINATA OUT.png
set -euo pipefail
bin="$1" out="$2"
xvfb-run -a -s "-screen 0 600x1000x24" bash -c '
    # Port 9 (discard) answers nobody: every ping fails, as offline.
    "$0" --set ping.url=http://127.0.0.1:9/ --set audio=none >/dev/null 2>&1 &
    game=$!
    window=$(timeout 20 xdotool search --sync --pid "$game" | head -1)
    sleep 7 # past the 5 s after which the screen says there is no connection
    # From the root window, whose pixels xwdtopnm reads right, cut to where the window is.
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xwd -silent -root | xwdtopnm 2>/dev/null |
        pamcut -left "$X" -top "$Y" -width "$WIDTH" -height "$HEIGHT" | pnmtopng >"$1"
    kill "$game"; wait "$game" || true
' "$bin" "$out"
