#!/usr/bin/env bash
# Builds Qt 6.4.2 (Core, Gui, Widgets, Network, Test and the qwindows plugin)
# and libcurl 7.88.1 (Schannel, zlib) for x86_64-w64-mingw32 into a fixed
# prefix, from Debian's own packages and source packages only. Runs once per
# machine: a stamp in the prefix records the versions and this recipe, and a
# run whose stamp matches does nothing. Needs root for apt-get and the prefix.
set -Eeuo pipefail

usage() {
    cat <<'EOF'
Usage: scripts/windows-toolchain.sh [options]
  --prefix DIR   install here (default /opt/brevora-windows, or $BREVORA_WINDOWS_PREFIX)
  --work DIR     sources, build trees and logs (default /var/tmp/brevora-windows-build)
  --jobs N       parallel jobs (default: nproc)
  --force        rebuild even when the stamp matches
  --check        only tell whether the prefix is up to date (exit 0) or not (exit 1)
  --keep-work    keep the work folder after a successful build
  --with-wine    also install wine64, wine and Xvfb for running the result
  -h, --help     this text
Programs then configure with
  -DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/Qt6/qt.toolchain.cmake
EOF
}

QT_UPSTREAM=6.4.2
CURL_UPSTREAM=7.88.1
MINGW=x86_64-w64-mingw32

prefix=${BREVORA_WINDOWS_PREFIX:-/opt/brevora-windows}
work=/var/tmp/brevora-windows-build
jobs=$(nproc)
force=no
check_only=no
keep_work=no
with_wine=no

say() { printf '==> [%s] %s\n' "$(date -u +%H:%M:%S)" "$*"; }
die() {
    printf 'windows-toolchain: error: %s\n' "$*" >&2
    exit 1
}

while [ $# -gt 0 ]; do
    case $1 in
    --prefix) [ $# -ge 2 ] || die "--prefix needs a folder"; prefix=$2; shift 2 ;;
    --work) [ $# -ge 2 ] || die "--work needs a folder"; work=$2; shift 2 ;;
    --jobs) [ $# -ge 2 ] || die "--jobs needs a number"; jobs=$2; shift 2 ;;
    --force) force=yes; shift ;;
    --check) check_only=yes; shift ;;
    --keep-work) keep_work=yes; shift ;;
    --with-wine) with_wine=yes; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; die "unknown option: $1" ;;
    esac
done
case $jobs in '' | *[!0-9]* | 0) die "--jobs wants a positive number, not '$jobs'" ;; esac
case $prefix in /*) ;; *) die "--prefix must be an absolute path: $prefix" ;; esac
case $work in /*) ;; *) die "--work must be an absolute path: $work" ;; esac
if [ "$prefix" = / ] || [ "$work" = / ]; then die "refusing / as prefix or work folder"; fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
toolchain_src=$here/../cmake/windows-mingw.cmake
[ -f "$toolchain_src" ] || die "missing $toolchain_src"
stamp=$prefix/brevora-toolchain.stamp

current_log=
prefix_touched=no
on_error() {
    local status=$? line=$1
    printf 'windows-toolchain: error: failed (status %s) at line %s: %s\n' \
        "$status" "$line" "$BASH_COMMAND" >&2
    if [ -n "$current_log" ] && [ -f "$current_log" ]; then
        printf -- '--- last lines of %s ---\n' "$current_log" >&2
        tail -n 40 "$current_log" >&2
    fi
    if [ "$prefix_touched" = yes ]; then
        printf 'windows-toolchain: %s is incomplete and has no stamp; the next run starts over\n' \
            "$prefix" >&2
    fi
}
trap 'on_error $LINENO' ERR

# Runs a long step with its output in a log; the tail is shown on failure.
logged() {
    local name=$1
    shift
    current_log=$work/logs/$name.log
    say "$name (log: $current_log)"
    "$@" >"$current_log" 2>&1
    current_log=
}

# ---- build dependencies, installed only when missing ----------------------
export DEBIAN_FRONTEND=noninteractive
packages="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
libz-mingw-w64-dev cmake ninja-build perl dpkg-dev xz-utils \
qt6-base-dev qt6-base-dev-tools"
[ "$with_wine" = yes ] && packages="$packages wine64 wine xvfb xauth"

missing=
for p in $packages; do
    s=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$s" = installed ] || missing="$missing $p"
done
if [ -n "$missing" ]; then
    [ "$check_only" = no ] || { echo "not up to date: missing packages:$missing"; exit 1; }
    [ "$(id -u)" -eq 0 ] || die "packages missing ($missing); run as root to install them"
    say "installing build dependencies:$missing"
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing
fi

# ---- versions: the sources must match Debian's host tools -------------------
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
case $qt_version in
"$QT_UPSTREAM"+* | "$QT_UPSTREAM"-*) ;;
*) die "qt6-base-dev is $qt_version; this recipe is for Qt $QT_UPSTREAM" ;;
esac
curl_version=$(apt-cache policy curl | sed -n 's/^ *Candidate: *//p')
case $curl_version in
"$CURL_UPSTREAM"-*) ;;
*) die "Debian's curl is '$curl_version'; this recipe is for curl $CURL_UPSTREAM" ;;
esac
mingw_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
recipe=$(cat "${BASH_SOURCE[0]}" "$toolchain_src" | sha256sum | cut -d' ' -f1)
wanted_stamp="qt6-base $qt_version
curl $curl_version
g++-mingw-w64-x86-64-posix $mingw_version
recipe $recipe"

# A stamp counts only with the files it vouches for.
installed_ok() {
    [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted_stamp" ] &&
        [ -f "$prefix/bin/Qt6Widgets.dll" ] && [ -f "$prefix/bin/Qt6Test.dll" ] &&
        [ -f "$prefix/plugins/platforms/qwindows.dll" ] && [ -f "$prefix/bin/libcurl.dll" ] &&
        [ -f "$prefix/lib/cmake/Qt6/qt.toolchain.cmake" ] &&
        [ -f "$prefix/lib/cmake/CURL/CURLConfig.cmake" ]
}

if [ "$force" = no ] && installed_ok; then
    say "up to date: $prefix (Qt $qt_version, curl $curl_version)"
    exit 0
fi
if [ "$check_only" = yes ]; then
    echo "not up to date: $prefix"
    exit 1
fi
[ "$(id -u)" -eq 0 ] || [ -w "$(dirname "$prefix")" ] || die "cannot write $prefix; run as root"

say "building into $prefix with $jobs jobs; work folder $work"
# The cross build keeps away from any compiler cache set up for native builds.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER CCACHE_DIR CCACHE_BASEDIR

# Both folders are wiped before use, so only ones this script made (or empty
# ones) are accepted: a mistyped --prefix must not cost someone their files.
ours_or_empty() {
    local dir=$1 marker=$2
    [ ! -e "$dir" ] || [ -e "$dir/$marker" ] ||
        { [ -d "$dir" ] && [ -z "$(ls -A "$dir")" ]; }
}
work_marker=.brevora-windows-work
prefix_marker=share/brevora/windows-mingw.cmake
ours_or_empty "$work" "$work_marker" ||
    die "$work exists and was not made by this script; remove it or pick another --work"
ours_or_empty "$prefix" "$prefix_marker" ||
    die "$prefix exists and was not made by this script; remove it or pick another --prefix"

rm -rf "$work"
mkdir -p "$work/src" "$work/logs"
touch "$work/$work_marker"

# ---- Debian's source packages ---------------------------------------------
# Fetched through an apt configuration of our own in the work folder: a
# deb-src twin of each of the machine's deb entries and package lists of its
# own, so the machine's sources and lists stay as they were.
# Earlier versions of this script added a deb-src twin to the machine's own
# sources; it is taken back.
for twin in /etc/apt/sources.list.d/brevora-deb-src.sources \
    /etc/apt/sources.list.d/brevora-deb-src.list; do
    if [ -f "$twin" ]; then
        say "removing $twin, which an earlier version of this script added"
        rm -f "$twin"
    fi
done
apt_dir=$work/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial"
: >"$apt_dir/sources.list"
for entries in /etc/apt/sources.list.d/*.sources; do
    [ -f "$entries" ] || continue
    sed 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$entries" \
        >"$apt_dir/sources.list.d/$(basename "$entries")"
done
for entries in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$entries" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$entries" >>"$apt_dir/sources.list"
done
grep -rqsE '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])' "$apt_dir" ||
    die "no deb entry in /etc/apt/sources.list(.d) to fetch source packages from"
private_apt() {
    apt-get -o Dir::Etc::SourceList="$apt_dir/sources.list" \
        -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" \
        -o Dir::State::Lists="$apt_dir/lists" \
        -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= "$@"
}
logged apt-update-sources private_apt update

cd "$work/src"
logged source-qt private_apt source --only-source "qt6-base=$qt_version"
logged source-curl private_apt source --only-source "curl=$curl_version"
qt_src=$(find "$work/src" -maxdepth 1 -type d -name "qt6-base-$QT_UPSTREAM*" | head -n1)
curl_src=$(find "$work/src" -maxdepth 1 -type d -name "curl-$CURL_UPSTREAM*" | head -n1)
[ -f "${qt_src:-/nonexistent}/CMakeLists.txt" ] || die "no Qt source tree in $work/src"
[ -f "${curl_src:-/nonexistent}/CMakeLists.txt" ] || die "no curl source tree in $work/src"

# ---- a fresh prefix; the stamp comes last ---------------------------------
prefix_touched=yes
rm -rf "$prefix"
mkdir -p "$prefix/share/brevora"
# Qt's qt.toolchain.cmake loads the compiler file by its path at build time,
# so that file lives in the prefix, not in a checkout that may move.
toolchain=$prefix/$prefix_marker
cp "$toolchain_src" "$toolchain"

# ---- Qt ---------------------------------------------------------------------
# Host tools (moc, rcc, uic) are Debian's. Off: what Brevora does not use, and
# what cannot be built from this source for this target (no wintab in the
# +dfsg tree; no OpenGL, which takes INPUT_opengl as well to stay off).
# Direct2D stays on: 6.4.2's qwindows plugin does not link without it.
# Third-party libraries are Qt's bundled copies.
qt_options=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_testlib=ON
    -DFEATURE_pkg_config=OFF
    -DINPUT_opengl=no
    -DFEATURE_opengl=OFF
    -DFEATURE_opengl_dynamic=OFF
    -DFEATURE_opengl_desktop=OFF
    -DFEATURE_opengles2=OFF
    -DFEATURE_vulkan=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_printsupport=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF
    -DFEATURE_tabletevent=OFF
    -DFEATURE_icu=OFF
    -DFEATURE_glib=OFF
    -DFEATURE_zstd=OFF
    -DFEATURE_brotli=OFF
    -DFEATURE_openssl=OFF
    -DFEATURE_libproxy=OFF
    -DFEATURE_gssapi=OFF
    -DFEATURE_jpeg=OFF
    -DFEATURE_direct2d=ON
    -DFEATURE_system_zlib=OFF
    -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_png=OFF
    -DFEATURE_system_freetype=OFF
    -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_system_textmarkdownreader=OFF
    -DFEATURE_system_libb2=OFF
)
logged qt-configure cmake -S "$qt_src" -B "$work/qt-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "${qt_options[@]}"
logged qt-build cmake --build "$work/qt-build" --parallel "$jobs"
logged qt-install cmake --install "$work/qt-build"

# ---- libcurl ----------------------------------------------------------------
# Schannel uses Windows' own certificate store; no CA bundle path is baked in.
curl_options=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DBUILD_CURL_EXE=OFF
    -DBUILD_TESTING=OFF
    -DCURL_USE_SCHANNEL=ON
    -DCURL_USE_OPENSSL=OFF
    -DCURL_WINDOWS_SSPI=ON
    -DCURL_CA_BUNDLE=none
    -DCURL_CA_PATH=none
    -DENABLE_UNICODE=ON
    -DCURL_ZLIB=ON
    -DUSE_WIN32_IDN=ON
    -DUSE_LIBIDN2=OFF
    -DCURL_USE_LIBPSL=OFF
    -DCURL_USE_LIBSSH2=OFF
    -DCURL_BROTLI=OFF
    -DCURL_ZSTD=OFF
    -DUSE_NGHTTP2=OFF
    -DCURL_DISABLE_LDAP=ON
    -DCURL_DISABLE_LDAPS=ON
)
logged curl-configure cmake -S "$curl_src" -B "$work/curl-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "${curl_options[@]}"
logged curl-build cmake --build "$work/curl-build" --parallel "$jobs"
logged curl-install cmake --install "$work/curl-build"

# ---- runtime DLLs a program needs beside its .exe ---------------------------
say "copying zlib and the mingw runtime DLLs into $prefix/bin"
for dll in zlib1.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    found=$(find /usr/$MINGW /usr/lib/gcc/$MINGW -name "$dll" -path '*posix*' 2>/dev/null | head -n1)
    [ -n "$found" ] || found=$(find /usr/$MINGW /usr/lib/gcc/$MINGW -name "$dll" 2>/dev/null | head -n1)
    [ -n "$found" ] || die "cannot find $dll from mingw-w64"
    cp "$found" "$prefix/bin/"
done

printf '%s\n' "$wanted_stamp" >"$stamp"
installed_ok || die "the build finished but $prefix lacks expected files"
cd /
[ "$keep_work" = yes ] || rm -rf "$work"
say "done: $prefix ($(du -sh "$prefix" | cut -f1)); stamp $stamp"
