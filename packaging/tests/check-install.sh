#!/bin/sh
# Installs the build into a scratch DESTDIR and checks what lands there:
# exactly the program's files, each clean for the desktop, AppStream and
# manual-page tools and consistent with the project version. Then the
# uninstall target: it takes away the files and the folders the install
# created, and nothing that was there before.
# Usage: check-install.sh BUILD_DIR CMAKE PACKAGING_SOURCE_DIR PROJECT_VERSION
set -eu
build=$1 cmake=$2 srcdir=$3 version=$4
. "$(dirname "$0")/common.sh"
need desktop-file-validate desktop-file-utils
need appstreamcli appstream
need groff groff-base
need man man-db
need lexgrog man-db
need dpkg-parsechangelog dpkg-dev

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

DESTDIR="$tmp/root" "$cmake" --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }

(cd "$tmp/root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) >"$tmp/found"
expected_files usr >"$tmp/expected"
same_list "$tmp/expected" "$tmp/found" "cmake --install"

root=$tmp/root/usr
[ -x "$root/bin/brevora" ] || fail "bin/brevora is not executable"
for n in $ICON_SIZES; do
    dims=$(file -b "$root/share/icons/hicolor/${n}x${n}/apps/$APP_ID.png" | grep -o '[0-9]* x [0-9]*' || true)
    [ "$dims" = "$n x $n" ] || fail "${n}x${n} icon is '$dims'"
done

desktop=$root/share/applications/$APP_ID.desktop
metainfo=$root/share/metainfo/$APP_ID.metainfo.xml

# Hints too: the one about two main categories means two menu entries.
desktop-file-validate "$desktop" >"$tmp/dfv" 2>&1 || { cat "$tmp/dfv" >&2; fail "desktop-file-validate"; }
if grep . "$tmp/dfv" >&2; then
    fail "desktop-file-validate has remarks"
fi
grep -qx "Icon=$APP_ID" "$desktop" || fail "desktop file names another icon"
# "Open with" hands over one address; nothing makes Brevora the handler of
# web addresses, which belongs to the user's browser.
grep -qx 'Exec=brevora %u' "$desktop" || fail "desktop file does not run 'brevora %u'"
if grep -Ei '^MimeType=.*x-scheme-handler/https?(;|$)' "$desktop" >&2; then
    fail "desktop file claims web addresses"
fi

# --strict fails on infos as well (an http:// home page is one).
validate_metainfo() {
    appstreamcli validate --strict --no-net --no-color "$1" >"$tmp/asv" 2>&1 ||
        { cat "$tmp/asv" >&2; fail "appstreamcli validate --strict: $2"; }
}
validate_metainfo "$metainfo" "as built"
# The same template with a project site set, as a distributor would build it.
"$cmake" -DMETAINFO_IN="$srcdir/$APP_ID.metainfo.xml.in" -DMETAINFO_OUT="$tmp/site.xml" \
    -DBREVORA_LICENSE=MIT -DBREVORA_PROJECT_URL=https://example.org/brevora \
    -P "$srcdir/metainfo.cmake" >"$tmp/site.log" 2>&1 || { cat "$tmp/site.log" >&2; fail "metainfo with a site"; }
grep -q '<url type="homepage">https://example.org/brevora/</url>' "$tmp/site.xml" ||
    fail "metainfo with a site has no home page"
grep -q '<image type="source">https://example.org/brevora/raw/HEAD/docs/screenshot.png</image>' \
    "$tmp/site.xml" || fail "metainfo with a site has no screenshot"
validate_metainfo "$tmp/site.xml" "with a project site"
# A placeholder http:// site is refused at configure time, not shipped.
if "$cmake" -DMETAINFO_IN="$srcdir/$APP_ID.metainfo.xml.in" -DMETAINFO_OUT="$tmp/http.xml" \
    -DBREVORA_LICENSE=MIT -DBREVORA_PROJECT_URL=http://brevora.example/ \
    -P "$srcdir/metainfo.cmake" >"$tmp/http.log" 2>&1; then
    fail "an http:// project site was accepted"
fi
grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "metainfo does not say MIT"
# The tree check also ties the metainfo to the desktop file and its icon.
appstreamcli validate-tree --no-net --no-color "$tmp/root" >"$tmp/ast" 2>&1 ||
    { cat "$tmp/ast" >&2; fail "appstreamcli validate-tree"; }

if grep -n '@[A-Za-z_]*@' "$metainfo" >&2; then
    fail "metainfo has unsubstituted variables"
fi
# A new version needs a new <release> entry, newest first.
newest=$(grep -o '<release [^>]*version="[^"]*"' "$metainfo" | head -n1 | sed 's/.*version="//; s/"$//')
[ "$newest" = "$version" ] || fail "newest release in metainfo is '$newest', project is $version"
# The source files must not drift apart from what gets installed.
cmp -s "$srcdir/$APP_ID.desktop" "$desktop" || fail "installed desktop file differs from the source"

# Compressed as Debian does it (gzip -9n: no name, no time stamp), so two
# builds give the same bytes.
# The changelog as configured, signed by the package's maintainer.
for pair in "doc/brevora/changelog.gz $build/packaging/changelog" \
    "man/man1/brevora.1.gz $srcdir/brevora.1" "man/ru/man1/brevora.1.gz $srcdir/brevora.ru.1"; do
    installed=${pair% *}
    source=${pair#* }
    gzip -9n -c "$source" | cmp -s - "$root/share/$installed" ||
        fail "share/$installed is not gzip -9n of $source"
done

# The manual pages, English and Russian, both UTF-8: groff's strictest
# warnings, then as man(1) shows them on a UTF-8 terminal (what lintian
# runs), and a NAME line whatis can index.
for page in man/man1/brevora.1.gz man/ru/man1/brevora.1.gz; do
    zcat "$root/share/$page" >"$tmp/page"
    groff -ww -man -k -K utf8 -T utf8 -z "$tmp/page" >"$tmp/groff" 2>&1 || true
    if grep . "$tmp/groff" >&2; then
        fail "groff warns about $page"
    fi
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$root/share/$page" \
        >/dev/null 2>"$tmp/man" || true
    if grep . "$tmp/man" >&2; then
        fail "man warns about $page"
    fi
    # Quotes as a reader sees them: every opening one closed before the
    # next opens, never an empty pair («», "", “”) or one closed first.
    LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$root/share/$page" 2>/dev/null >"$tmp/shown"
    python3 - "$tmp/shown" "$page" <<'PY' || fail "stray quotes in $page as man shows it"
import sys
text = open(sys.argv[1], encoding="utf-8").read()
bad = []
for opening, closing in (("«", "»"), ("“", "”")):
    depth = 0
    for n, c in enumerate(text):
        if c == opening:
            if depth or text[n + 1:n + 2] == closing:
                bad.append(text[max(0, n - 20):n + 20])
            depth += 1
        elif c == closing:
            if not depth:
                bad.append(text[max(0, n - 20):n + 20])
            depth = max(0, depth - 1)
for piece in bad:
    print(sys.argv[2] + ": " + piece.replace("\n", " "), file=sys.stderr)
sys.exit(1 if bad else 0)
PY
    lexgrog "$tmp/page" | grep -q ': "brevora - ' || fail "whatis cannot read the NAME line of $page"
    grep -q "^\.TH BREVORA 1 .*\"Brevora $version\"" "$tmp/page" || fail "$page is not for $version"
done
# man finds the Russian page for Russian, the English one otherwise.
where=$(LC_ALL=C.UTF-8 MANPATH="$root/share/man" man -L ru -w brevora 2>/dev/null) || true
[ "$where" = "$root/share/man/ru/man1/brevora.1.gz" ] || fail "man -L ru finds '$where'"
where=$(LC_ALL=C.UTF-8 MANPATH="$root/share/man" man -L C -w brevora 2>/dev/null) || true
[ "$where" = "$root/share/man/man1/brevora.1.gz" ] || fail "man finds '$where'"

# A new version needs a changelog entry too, of the same day as the release.
zcat "$root/share/doc/brevora/changelog.gz" >"$tmp/changelog"
[ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)" = "$version" ] ||
    fail "newest changelog entry is not $version"
released=$(grep -o '<release [^>]*date="[^"]*"' "$metainfo" | head -n1 | sed 's/.*date="//; s/"$//')
changed=$(date -u -d "$(dpkg-parsechangelog -l "$tmp/changelog" -S Date)" +%Y-%m-%d)
[ "$released" = "$changed" ] || fail "metainfo release $released, changelog entry $changed"

uninstall() {
    "$cmake" --build "$build" --target uninstall >"$tmp/uninstall.log" 2>&1
}

# The staged install is undone inside the stage, though DESTDIR is no longer
# set (/usr itself is not touched), down to the stage folder it created.
uninstall || { cat "$tmp/uninstall.log" >&2; fail "uninstall from DESTDIR"; }
[ ! -e "$tmp/root" ] || { find "$tmp/root" >&2; fail "uninstall from DESTDIR left these"; }
if uninstall; then
    fail "uninstall with nothing installed succeeded"
fi
grep -q 'Nothing to uninstall' "$tmp/uninstall.log" ||
    { cat "$tmp/uninstall.log" >&2; fail "uninstall with nothing installed did not say why it failed"; }

# A prefix already in use, as ~/.local or /usr/local are: folders the install
# shares with other programs, one of them empty, and their files.
home=$tmp/home
snapshot() {
    (cd "$home" && find . -printf '%y %m %p\n' | LC_ALL=C sort && find . -type f -exec md5sum {} + | LC_ALL=C sort)
}
mkdir -p "$home/bin" "$home/share/applications" "$home/share/icons/hicolor/48x48/apps" "$home/share/man"
echo '#!/bin/sh' >"$home/bin/other-tool"
chmod 755 "$home/bin/other-tool"
printf '[Desktop Entry]\nName=Other\n' >"$home/share/applications/other.desktop"
snapshot >"$tmp/before"

# A whole install into the prefix, from the test's scratch folder, so that a
# relative prefix means the same folder.
install_home() {
    (cd "$tmp" && DESTDIR='' "$cmake" --install "$build" --prefix "$1") >"$tmp/install.log" 2>&1 ||
        { cat "$tmp/install.log" >&2; fail "$case: cmake --install --prefix $1 failed"; }
}

# once: install, uninstall. twice: a reinstall, which finds the folders of
# the first one already there. relative: the prefix given relative to the
# current folder, the uninstall run from another. foreign: another program
# puts a file into a folder that Brevora's install created; that folder and
# the file stay.
for case in once twice relative foreign; do
    if [ "$case" = relative ]; then
        install_home home
    else
        install_home "$home"
    fi
    [ "$case" != twice ] || install_home "$home"
    [ -x "$home/bin/brevora" ] || fail "$case: no bin/brevora in the prefix"
    [ "$case" != foreign ] || echo '<component/>' >"$home/share/metainfo/other.metainfo.xml"
    uninstall || { cat "$tmp/uninstall.log" >&2; fail "$case: uninstall failed"; }
    if [ "$case" = foreign ]; then
        grep -q '^-- Keeping: .*/share/metainfo ' "$tmp/uninstall.log" ||
            { cat "$tmp/uninstall.log" >&2; fail "$case: uninstall did not say it kept share/metainfo"; }
        rm "$home/share/metainfo/other.metainfo.xml"
        rmdir "$home/share/metainfo"
    fi
    snapshot >"$tmp/after"
    if ! diff -u "$tmp/before" "$tmp/after" >&2; then
        fail "$case: uninstall left the prefix changed (- before the install, + after the uninstall)"
    fi
done

echo "packaging install: $(wc -l <"$tmp/found") files, validators clean, uninstall clean"
