#!/bin/sh
# shellcheck disable=SC2059  # byte escapes are built as printf formats on purpose
# Writes the seed inputs under corpus/. Everything is built byte by byte (the
# PNGs' deflate data comes from gzip -n), so the files are the same on every
# run and need nothing beyond a POSIX shell, awk, od and gzip. Files not made
# here, such as saved regression inputs, are left alone.
set -eu
cd "$(dirname "$0")/corpus"
mkdir -p short_link status_line png location uri
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Writes the bytes named by hex pairs, e.g. "hex 89 50 4e".
hex() {
    for h in "$@"; do
        printf "\\$(printf %03o $((0x$h)))"
    done
}

be32() {
    hex "$(printf %02x $(($1 >> 24 & 255)))" "$(printf %02x $(($1 >> 16 & 255)))" \
        "$(printf %02x $(($1 >> 8 & 255)))" "$(printf %02x $(($1 & 255)))"
}

# The CRC-32 PNG uses is the one in gzip's trailer (little-endian there).
crc() {
    gzip -c | tail -c 8 | head -c 4 | od -An -tu1 |
        awk '{ printf "%.0f\n", $4 * 16777216 + $3 * 65536 + $2 * 256 + $1 }'
}

# chunk TYPE FILE: one chunk holding FILE's bytes.
chunk() {
    be32 "$(wc -c <"$2")"
    printf %s "$1"
    cat "$2"
    be32 "$({ printf %s "$1"; cat "$2"; } | crc)"
}

# zlib FILE: a zlib stream of FILE, deflated by gzip, with its Adler-32.
zlib() {
    hex 78 da
    gzip -9nc <"$1" | tail -c +11 | head -c $(($(gzip -9nc <"$1" | wc -c) - 18))
    be32 "$(od -An -tu1 -v <"$1" | awk '
        BEGIN { a = 1; b = 0 }
        { for (i = 1; i <= NF; ++i) { a = (a + $i) % 65521; b = (b + a) % 65521 } }
        END { printf "%.0f\n", b * 65536 + a }')"
}

# rows BYTES_PER_ROW COUNT: unfiltered-size scanlines, cycling through the
# five filter types, with varied pixel bytes.
rows() {
    awk -v n="$1" -v m="$2" 'BEGIN {
        for (r = 0; r < m; ++r) {
            printf "\\%03o", r % 5
            for (c = 0; c < n; ++c) printf "\\%03o", (r * 31 + c * 17 + 7) % 256
        }
    }'
}

# flat COUNT: bytes all below 5, so any of them can stand as a filter type;
# for interlaced pictures, whose scanline layout is awkward to spell out.
flat() {
    awk -v n="$1" 'BEGIN { for (i = 0; i < n; ++i) printf "\\%03o", (i * 3) % 5 }'
}

# ihdr WIDTH HEIGHT DEPTH COLOUR_TYPE INTERLACE > file
ihdr() {
    be32 "$1"
    be32 "$2"
    hex "$(printf %02x "$3")" "$(printf %02x "$4")" 00 00 "$(printf %02x "$5")"
}

signature() { hex 89 50 4e 47 0d 0a 1a 0a; }

# png OUT IHDR_ARGS... : header, then $tmp/extra if present, IDAT of $tmp/raw, end.
png() {
    out=$1
    shift
    ihdr "$@" >"$tmp/ihdr"
    zlib "$tmp/raw" >"$tmp/idat"
    : >"$tmp/empty"
    {
        signature
        chunk IHDR "$tmp/ihdr"
        [ ! -f "$tmp/extra" ] || cat "$tmp/extra"
        chunk IDAT "$tmp/idat"
        chunk IEND "$tmp/empty"
    } >"$out"
    rm -f "$tmp/extra"
}

# --- PNG seeds ---------------------------------------------------------------

# A QR code's usual form: 1-bit greyscale.
printf "$(rows 3 21)" >"$tmp/raw"
png png/gray1-21x21.png 21 21 1 0 0

# RGBA with a text chunk before the data.
printf "$(rows 16 4)" >"$tmp/raw"
printf 'Comment' >"$tmp/text"
hex 00 >>"$tmp/text"
printf 'seed' >>"$tmp/text"
chunk tEXt "$tmp/text" >"$tmp/extra"
png png/rgba8-4x4.png 4 4 8 6 0

# Palette with transparency.
hex 00 00 01 02 00 02 01 00 >"$tmp/raw"
hex 00 00 00 ff ff ff 80 40 20 >"$tmp/plte"
hex 00 >"$tmp/trns"
{ chunk PLTE "$tmp/plte"; chunk tRNS "$tmp/trns"; } >"$tmp/extra"
png png/palette-3x2.png 3 2 8 3 0

# Adam7: 8x8 greyscale needs 79 bytes over its seven passes.
printf "$(flat 79)" >"$tmp/raw"
png png/interlaced-8x8.png 8 8 8 0 1

# 16-bit greyscale with alpha.
printf "$(rows 8 2)" >"$tmp/raw"
png png/gray16-alpha-2x2.png 2 2 16 4 0

# Wider than the fuzzers' limit, narrower than the program's.
printf "$(rows 75 1)" >"$tmp/raw"
png png/wide-600x1.png 600 1 1 0 0

# 16-bit RGBA, 8 bytes a pixel once decoded.
printf "$(rows 24 3)" >"$tmp/raw"
png png/rgba16-3x3.png 3 3 16 6 0

# Within the fuzzers' side limit, past their decoded-size limit at 8 bytes a
# pixel (200 x 200 x 8 > 256 KiB), with rows of zeros that deflate to little.
head -c $((200 * 1601)) /dev/zero >"$tmp/raw"
png png/rgba16-200x200.png 200 200 16 6 0

# Three zTXt chunks, each inflating to 4 KiB: text the decoder must not see.
printf 'Comment' >"$tmp/ztxt"
hex 00 00 >>"$tmp/ztxt"
awk 'BEGIN { for (i = 0; i < 4096; ++i) printf "a" }' >"$tmp/text"
zlib "$tmp/text" >>"$tmp/ztxt"
for _ in 1 2 3; do chunk zTXt "$tmp/ztxt"; done >"$tmp/extra"
printf "$(rows 3 21)" >"$tmp/raw"
png png/ztxt-21x21.png 21 21 1 0 0

# A colour profile: the header of an ICC profile, compressed as iCCP wants.
{ be32 132; head -c 32 /dev/zero; printf acsp; head -c 92 /dev/zero; } >"$tmp/profile"
printf 'ICC' >"$tmp/iccp"
hex 00 00 >>"$tmp/iccp"
zlib "$tmp/profile" >>"$tmp/iccp"
chunk iCCP "$tmp/iccp" >"$tmp/extra"
printf "$(rows 3 21)" >"$tmp/raw"
png png/iccp-21x21.png 21 21 1 0 0

# A critical chunk nobody knows, which no decoder may skip, and a private
# ancillary one, which every decoder skips.
printf 'whatever' >"$tmp/unknown"
chunk FUTR "$tmp/unknown" >"$tmp/extra"
printf "$(rows 3 21)" >"$tmp/raw"
png png/unknown-critical.png 21 21 1 0 0
chunk prVt "$tmp/unknown" >"$tmp/extra"
printf "$(rows 3 21)" >"$tmp/raw"
png png/unknown-ancillary.png 21 21 1 0 0

# Broken ones, all from the 21x21 picture.
head -c 60 png/gray1-21x21.png >png/truncated.png
# A flipped byte inside the IDAT data (signature 8 + IHDR 25 + IDAT header 8 + 3).
{
    head -c 44 png/gray1-21x21.png
    tail -c +45 png/gray1-21x21.png | head -c 1 | od -An -tu1 |
        awk '{ printf "\\%03o", 255 - $1 }' | xargs -0 printf
    tail -c +46 png/gray1-21x21.png
} >png/bad-crc.png

# A 100000 x 100000 header with every CRC right: only the size gives it away.
printf "$(rows 3 21)" >"$tmp/raw"
png png/huge-100000x100000.png 100000 100000 1 0 0

# Intact chunks but no picture data.
ihdr 21 21 1 0 0 >"$tmp/ihdr"
: >"$tmp/empty"
{ signature; chunk IHDR "$tmp/ihdr"; chunk IEND "$tmp/empty"; } >png/no-idat.png

# Intact chunks whose data is not a zlib stream: passes the walk, fails to decode.
printf 'not a zlib stream' >"$tmp/idat"
{
    signature
    chunk IHDR "$tmp/ihdr"
    chunk IDAT "$tmp/idat"
    chunk IEND "$tmp/empty"
} >png/bad-zlib.png

# --- short-link seeds: [content type NUL] body -----------------------------

printf 'https://s.example/AbC12' >short_link/plain
printf 'https://s.example/AbC12\r\n' >short_link/crlf
printf 'https://s.example/AbC12\n' >short_link/lf
printf 'HTTP://S.EXAMPLE/x' >short_link/upper-scheme
printf 'https://s.example/a\nhttps://s.example/b\n' >short_link/two-lines
printf '<!DOCTYPE html>\n<html><body><h1>502 Bad Gateway</h1></body></html>\n' \
    >short_link/html
# U+202E RIGHT-TO-LEFT OVERRIDE inside the path.
printf 'https://s.example/\342\200\256gpj.exe' >short_link/bidi-override
# U+00A0 NO-BREAK SPACE.
printf 'https://s.example/a\302\240b' >short_link/nbsp
# U+1F600, a character outside the BMP.
printf 'https://s.example/\360\237\230\200' >short_link/emoji
# An encoded surrogate, which UTF-8 does not allow.
printf 'https://s.example/\355\240\200' >short_link/surrogate
printf '\357\273\277https://s.example/bom' >short_link/bom
printf 'javascript:alert(1)' >short_link/javascript
printf 'http:s.example' >short_link/no-slashes
printf 'text/plain; charset="utf-8"\000https://\320\277\321\200\320\270\320\274\320\265\321\200.example/x\n' \
    >short_link/charset-quoted-idn
printf 'text/plain; charset=windows-1251\000https://s.example/\317\360\350\354\345\360' \
    >short_link/charset-cp1251
printf 'text/plain; charset=no-such-charset\000https://s.example/x' >short_link/charset-unknown
printf 'text/plain; charset=Locale\000https://s.example/x' >short_link/charset-locale
printf 'text/plain; charset=koi8-u\000https://s.example/\256\323\310\317\304' >short_link/charset-koi8-u
printf 'text/plain; charset=utf-16be\000\000h\000t\000t\000p\000:\000/\000/\000a\000.\000b' \
    >short_link/charset-utf-16be

# --- location seeds: the address sent, NUL, the Location answered -----------

printf 'https://example.com/a?b=1#c\000https://example.com/a?b=1#c' >location/same
printf 'https://Example.com:443/%%7euser/./a\000HTTPS://EXAMPLE.COM/~user/a' >location/case-escaping
printf 'https://example.com/p?id=7\000https://example.com/p?id=7&utm_source=x' >location/extra-query
printf 'https://example.com/\000/x/y' >location/loop-relative
printf 'https://\320\277\321\200\320\270\320\274\320\265\321\200.\321\200\321\204/\000https://xn--e1afmkfd.xn--p1ai/' >location/idn
printf 'https://e.com/a/b/../c\000../../../c/%%2E%%2e/d?' >location/dots
printf 'https://[::1]:8443/\000//[::1]:8443' >location/ipv6
printf 'https://e.com/\000https://e.com/\342\200\256gpj.exe%%' >location/bidi-stray-percent

# --- uri seeds: the base, NUL, the reference ---------------------------------

printf 'http://a/b/c/d;p?q\000g;x=1/../y' >uri/rfc-normal
printf 'http://a/b/c/d;p?q\000../../../../g' >uri/rfc-abnormal
printf 'http://a\000g' >uri/empty-base-path
printf 'https://sho.rt/x/y?q#f\000?y#s' >uri/query-only
printf 'http://a/b\000//g/./h' >uri/network-path
printf 'HTTP://A.B:80/~x\000./../c' >uri/case-and-port
printf 'https://sho.rt/x\000https:\\\\evil.test\t/x' >uri/browser-backslash

# --- status-line seeds: the line as the engine hands it over ----------------

printf 'HTTP/1.1 404 Not Found' >status_line/404
printf 'HTTP/1.0 500 Internal Server Error\r\n' >status_line/500-http10
printf 'HTTP/1.1 502' >status_line/502-no-reason
printf 'HTTP/1.1 503   Service Unavailable \r\n' >status_line/503-spaces-crlf
printf 'HTTP/1.1 400 Bad \342\200\256tseuqeR' >status_line/400-bidi
printf 'HTTP/1.1 419 Too Many \377\376 Requests \360\237\230\200' >status_line/419-bad-utf8-emoji
printf 'HTTP/1.1\001\002 40404 x' >status_line/garbage-code
awk 'BEGIN { printf "HTTP/1.1 405 "; for (i = 0; i < 20; ++i) printf "Gone away " }' \
    >status_line/405-long
