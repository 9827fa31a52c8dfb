# Shared by the packaging checks; sourced, not run.
# shellcheck shell=sh

APP_ID=io.github.brevora.Brevora
ICON_SIZES="16 24 32 48 64 128 256"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

need() {
    command -v "$1" >/dev/null 2>&1 || fail "$1 not found (Debian package: $2)"
}

# Every file the program installs, relative to the root, for a given prefix
# without its leading slash; sorted as `sort` does in the C locale.
expected_files() {
    {
        echo "$1/bin/brevora"
        echo "$1/share/applications/$APP_ID.desktop"
        echo "$1/share/help/ru/brevora/about.html"
        echo "$1/share/doc/brevora/changelog.gz"
        echo "$1/share/doc/brevora/copyright"
        for n in $ICON_SIZES; do
            echo "$1/share/icons/hicolor/${n}x${n}/apps/$APP_ID.png"
        done
        echo "$1/share/icons/hicolor/scalable/apps/$APP_ID.svg"
        echo "$1/share/man/man1/brevora.1.gz"
        echo "$1/share/man/ru/man1/brevora.1.gz"
        echo "$1/share/metainfo/$APP_ID.metainfo.xml"
    } | LC_ALL=C sort
}

# Compares two sorted lists given as files; prints what differs.
same_list() {
    if ! diff -u "$1" "$2" >&2; then
        fail "$3: file list differs from the expected one (- expected, + found)"
    fi
}
