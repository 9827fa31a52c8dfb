#!/bin/sh
# Regenerates docs/screenshot.png: the window after one shortening, taken in
# a private Xvfb against the stand-in service. Needs a built tree (build/).
set -eu
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
build=${BUILD_DIR:-build}
work=$(mktemp -d)
pids=""
cleanup() {
    # Newest first: the program goes before its X server.
    for pid in $(echo "$pids" | tr ' ' '\n' | sort -rn); do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Bounded polling: wait_for SECONDS COMMAND...
wait_for() {
    limit=$(($1 * 10)); shift
    while ! "$@" >/dev/null 2>&1; do
        limit=$((limit - 1))
        [ "$limit" -gt 0 ] || { echo "timed out: $*" >&2; exit 1; }
        sleep 0.1
    done
}

display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 800x500x24 -nolisten tcp >/dev/null 2>&1 &
pids="$pids $!"
export DISPLAY=":$display"
wait_for 10 xdpyinfo
unset QT_QPA_PLATFORM
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Links of the real service's form; the program never opens them.
"$build/brevora-standin" --exit-after 120 --ca-out "$work/ca.pem" --link-host clck.ru \
    >"$work/standin.log" 2>/dev/null &
pids="$pids $!"
has_seams() { [ "$(wc -l <"$work/standin.log")" -ge 3 ]; }
wait_for 10 has_seams
# shellcheck disable=SC2046
export $(head -n 3 "$work/standin.log")

"$build/brevora" &
pids="$pids $!"
# One X client that waits, not one a tenth of a second: many short-lived
# clients while Qt connects make its connection fail now and then.
window=$(timeout 10 xdotool search --sync --onlyvisible --name '^Brevora v1.0$' | head -n 1)
[ -n "$window" ] || { echo "timed out waiting for the window" >&2; exit 1; }
xdotool windowfocus --sync "$window" 2>/dev/null || true

printf '%s' 'https://example.com/articles/2026/12/how-short-links-work?utm_source=newsletter&utm_medium=email#comments' |
    xclip -selection clipboard
xdotool key --window "$window" ctrl+v Return
has_qr() { grep -q '^GET /qr/' "$work/standin.log"; }
wait_for 10 has_qr
sleep 0.5 # let the picture be painted
# The pointer out of the way: no hover highlight in the picture.
xdotool mousemove 790 490
sleep 0.2
import -window "$window" "$out"
echo "wrote $out"
