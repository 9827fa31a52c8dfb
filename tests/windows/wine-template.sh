#!/usr/bin/env bash
# Makes the template Wine prefix the Windows tests copy (Windows 10, as Qt 6
# needs), once, under a lock; does nothing when it is there already.
#   wine-template.sh TEMPLATE
# DISPLAY must name a running X server: Wine started without a display keeps
# a display-less desktop process, and later programs spin. BREVORA_WINE
# names the wine64 loader (default /usr/lib/wine/wine64).
set -Eeuo pipefail
[ $# -eq 1 ] || { echo "usage: wine-template.sh TEMPLATE" >&2; exit 125; }
template=$1
[ -n "${DISPLAY:-}" ] || { echo "wine-template: DISPLAY is not set" >&2; exit 125; }
wine=${BREVORA_WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

# Made aside and moved into place whole: a run never copies half a prefix.
fresh=$template.new
make_template() {
    rm -rf "$fresh"
    trap 'WINEPREFIX=$fresh "$wineserver" -k 2>/dev/null || true; rm -rf "$fresh"' EXIT
    WINEPREFIX=$fresh "$wine" wineboot -i >/dev/null 2>&1
    WINEPREFIX=$fresh "$wine" winecfg -v win10 >/dev/null 2>&1
    WINEPREFIX=$fresh "$wineserver" -w
    touch "$fresh/.brevora-ready"
    rm -rf "$template"
    mv "$fresh" "$template"
}
(
    trap - INT TERM HUP
    flock 9
    [ -f "$template/.brevora-ready" ] || make_template
) 9>"$template.lock"
[ -f "$template/.brevora-ready" ] || { echo "wine-template: could not make $template" >&2; exit 1; }
