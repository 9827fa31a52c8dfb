#!/bin/sh
# Starts the program on a private Xvfb display and checks that its window
# class is the one the desktop file's StartupWMClass names, so docks group the
# window under the launcher.
# Usage: check-wmclass.sh PROGRAM DESKTOP_FILE
set -eu
program=$1 desktop=$2
. "$(dirname "$0")/common.sh"
need Xvfb xvfb
need xdotool xdotool
need xprop x11-utils

tmp=$(mktemp -d)
xvfb_pid='' app_pid=''
cleanup() {
    [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 >"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
i=0
while [ ! -s "$tmp/display" ]; do
    i=$((i + 1))
    [ $i -le 100 ] || { cat "$tmp/xvfb.log" >&2; fail "Xvfb did not start"; }
    sleep 0.1
done
DISPLAY=:$(cat "$tmp/display")
export DISPLAY

QT_QPA_PLATFORM=xcb "$program" >"$tmp/app.log" 2>&1 &
app_pid=$!
timeout 30 xdotool search --sync --onlyvisible --pid "$app_pid" >"$tmp/windows" ||
    { cat "$tmp/app.log" >&2; fail "no window appeared"; }
window=$(head -n1 "$tmp/windows")

# WM_CLASS(STRING) = "instance", "class"
class=$(xprop -id "$window" WM_CLASS | sed -n 's/.*= "[^"]*", "\([^"]*\)"$/\1/p')
wanted=$(sed -n 's/^StartupWMClass=//p' "$desktop")
echo "WM_CLASS class: '$class', StartupWMClass: '$wanted'"
[ -n "$class" ] || fail "window has no WM_CLASS"
[ "$class" = "$wanted" ] || fail "StartupWMClass does not match the window class"
