#!/bin/sh
# Renders Brevora's committed PNG artwork from the hand-written SVG sources.
# Needs rsvg-convert (Debian: librsvg2-bin); optipng is used when present.
# The build does not run this: re-run it by hand after editing an SVG and commit the PNGs.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

command -v rsvg-convert >/dev/null 2>&1 || {
    echo "render.sh: rsvg-convert not found (apt-get install librsvg2-bin)" >&2
    exit 1
}

render() { # svg size out
    mkdir -p "$(dirname "$3")"
    rsvg-convert --width "$2" --height "$2" --keep-aspect-ratio --format png \
        --output "$3" "$1"
    if command -v optipng >/dev/null 2>&1; then
        # -nc/-nb keep the images 8-bit RGBA.
        optipng -quiet -o5 -nc -nb -strip all "$3"
    fi
    echo "rendered ${3#"$root"/}"
}

render "$here/logo.svg"   256 "$root/res/images/logo.png"
render "$here/coffee.svg" 150 "$root/res/images/coffee.png"

for n in 16 24 32 48 64 128 256; do
    if [ "$n" -le 24 ]; then
        src="$here/icon-small.svg"   # bolder variant that survives tiny sizes
    else
        src="$root/res/icons/brevora.svg"
    fi
    render "$src" "$n" "$root/res/icons/hicolor/${n}x${n}/apps/brevora.png"
done
