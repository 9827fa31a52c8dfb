#!/bin/sh
# Builds the Debian package into a scratch directory and checks its file list,
# its control fields, what lintian says of it, the hardening of the program it
# carries and that this program runs from the unpacked tree.
# Usage: check-deb.sh BUILD_DIR CPACK PROJECT_VERSION
set -eu
build=$1 cpack=$2 version=$3
. "$(dirname "$0")/common.sh"
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need file file
need lintian lintian
need hardening-check devscripts
need readelf binutils

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }

deb=$tmp/out/brevora_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$tmp/out" >&2; fail "no $(basename "$deb")"; }

dpkg-deb -c "$deb" >"$tmp/contents"
# Everything but directories; owners must be root.
awk '$1 !~ /^d/ { print $6 }' "$tmp/contents" | sed 's|^\./||' | LC_ALL=C sort >"$tmp/found"
expected_files usr >"$tmp/expected"
same_list "$tmp/expected" "$tmp/found" "dpkg-deb -c"
if awk '$2 != "root/root"' "$tmp/contents" | grep . >&2; then
    fail "files not owned by root"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = brevora ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Section)" = net ] || fail "Section is '$(field Section)'"

# One maintainer: the control field, the changelog's signature and the
# copyright's contact come from the same setting.
maintainer=$(field Maintainer)
dpkg-deb -x "$deb" "$tmp/root"
signed=$(zcat "$tmp/root/usr/share/doc/brevora/changelog.gz" | sed -n 's/^ -- \(.*\)  .*/\1/p')
contact=$(sed -n 's/^Upstream-Contact: //p' "$tmp/root/usr/share/doc/brevora/copyright")
[ "$signed" = "$maintainer" ] || fail "changelog signed by '$signed', Maintainer is '$maintainer'"
[ "$contact" = "$maintainer" ] || fail "copyright names '$contact', Maintainer is '$maintainer'"

depends=$(field Depends)
echo "Depends: $depends"
names=$(echo "$depends" | tr '|' ',' | tr ',' '\n' | awk '{ print $1 }')
# libqt6gui6 carries the xcb platform plugin; qt6-qpa-plugins the others.
for pkg in libc6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins qt6-translations-l10n \
    fonts-liberation2 libcurl4; do
    echo "$names" | grep -qx "$pkg" || fail "Depends lacks $pkg"
done
# All HTTP goes through libcurl; Qt's network module stays out.
if echo "$names" | grep -qx libqt6network6; then
    fail "Depends has libqt6network6"
fi

recommends=$(field Recommends)
echo "Recommends: $recommends"
echo "$recommends" | tr '|' ',' | tr ',' '\n' | awk '{ print $1 }' | grep -qx qt6-wayland ||
    fail "Recommends lacks qt6-wayland"

# Errors, warnings and infos fail; every one so far had a fix but one, left
# out here and not overridden in the package: hardening-no-fortify-functions
# counts only the functions on lintian's own list, which leaves out memcpy and
# memset, so the program's __memcpy_chk and __memset_chk do not count for it;
# the listed calls it has, read and poll, are provably within their buffers,
# and glibc rightly calls them unchecked. hardening-check (below) sees the
# fortified calls, and packaging_hardening checks every object's flags.
# Pedantic tags are shown, as advice.
lintian --fail-on error,warning,info --display-info --pedantic --color never \
    --suppress-tags hardening-no-fortify-functions "$deb" \
    >"$tmp/lintian" 2>"$tmp/lintian.err" || {
    cat "$tmp/lintian" "$tmp/lintian.err" >&2
    fail "lintian"
}
cat "$tmp/lintian"

# Unpacked without dpkg -i: nothing on the system changes. The libraries are
# the system's, as they would be for the installed package.
dpkg-deb -x "$deb" "$tmp/x"
file -b "$tmp/x/usr/bin/brevora" | grep -q ', stripped' || fail "usr/bin/brevora is not stripped"

# What hardening-check can tell from the program itself must be there. It
# cannot tell stack clash protection from this program, which has no frame
# large enough to probe (packaging_hardening checks it in the objects), so
# that verdict is shown, not judged. Control-flow protection marks a program only if all
# it is linked from has the mark, the C library's start files too, which on
# Debian 12 do not (packaging_hardening checks the program's own objects).
hardening-check --verbose "$tmp/x/usr/bin/brevora" >"$tmp/hardening" 2>&1 || true
cat "$tmp/hardening"
verdicts='Position Independent Executable: yes|Stack protected: yes|Fortify Source functions: yes|Read-only relocations: yes|Immediate binding: yes'
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
if readelf -n "$("$compiler" -print-file-name=Scrt1.o)" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK'; then
    verdicts="$verdicts|Control flow integrity: yes"
fi
IFS='|'
for verdict in $verdicts; do
    grep -q "^ $verdict" "$tmp/hardening" || fail "hardening-check does not say '$verdict'"
done
unset IFS
# No run path: the libraries, and libcurl loaded by name, come from the
# system's folders, never from the program's own. The build tree's program
# needs none either.
for program in "$tmp/x/usr/bin/brevora" "$build/brevora"; do
    readelf -d "$program" >"$tmp/dynamic" || fail "readelf -d $program failed"
    grep -q '(NEEDED)' "$tmp/dynamic" || fail "readelf -d $program shows no libraries"
    if grep -E '\((RUNPATH|RPATH)\)' "$tmp/dynamic" >&2; then
        fail "$program has a run path"
    fi
done
said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tmp/x/usr/bin/brevora" --version) ||
    fail "usr/bin/brevora --version failed"
[ "$said" = "brevora $version" ] || fail "usr/bin/brevora --version said '$said'"

echo "packaging deb: $(basename "$deb"), $(wc -l <"$tmp/found") files"
