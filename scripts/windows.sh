#!/bin/sh
# Cross-builds Brevora for 64-bit Windows on Debian 12 and packs
# build-windows/brevora-<version>-windows-x86_64.zip: the program and its
# console twin, the Qt DLLs and plugins it loads, libcurl, zlib, the mingw
# runtime, the licences, where their sources are, and a short Russian README;
# the same files as an installer, brevora-<version>-windows-x86_64.msi; and
# Brevora's source as brevora-<version>-source.tar.gz, to publish beside them.
# The toolchain comes from scripts/windows-toolchain.sh, which builds it on
# first use (about half an hour) and does nothing later.
set -eu
cd "$(dirname "$0")/.."
prefix=${BREVORA_WINDOWS_PREFIX:-/opt/brevora-windows}

scripts/windows-toolchain.sh --prefix "$prefix"

# What packing needs besides the toolchain: wixl (msitools) for the
# installer, Python for the texts and the installer's WiX source.
missing=
for package in wixl python3; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ "$status" = installed ] || missing="$missing $package"
done
if [ -n "$missing" ]; then
    SUDO=
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    export DEBIAN_FRONTEND=noninteractive
    if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mmin -720 2>/dev/null | head -n1)" ]; then
        $SUDO apt-get update -q
    fi
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -q --no-install-recommends $missing
fi

launcher=
if command -v ccache >/dev/null 2>&1; then
    launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
cmake --preset windows "-DCMAKE_TOOLCHAIN_FILE=$prefix/lib/cmake/Qt6/qt.toolchain.cmake" $launcher
cmake --build --preset windows -j "$(nproc 2>/dev/null || echo 2)"

build="build-windows"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "windows.sh: no project version in $build/CMakeCache.txt" >&2; exit 1; }
name=brevora-$version-windows-x86_64
stage=$build/zip/$name
rm -rf "$build/zip" "$build/$name.zip" "$build/$name.msi"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/licenses"

# Debugging information and the symbol tables stay behind: they are most of
# the DLLs' size, and Windows finds exports and relocations without them.
ship() { x86_64-w64-mingw32-strip --strip-all -o "$2" "$1"; }
ship "$build/brevora.exe" "$stage/brevora.exe"
ship "$build/brevora.com" "$stage/brevora.com"
# What brevora.exe and its plugins import, and nothing else (objdump -p).
for dll in Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libcurl.dll zlib1.dll \
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    ship "$prefix/bin/$dll" "$stage/$dll"
done
ship "$prefix/plugins/platforms/qwindows.dll" "$stage/platforms/qwindows.dll"
ship "$prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/qwindowsvistastyle.dll"
# Qt's own words in Russian (menus, the file dialog), from Debian's
# qt6-translations-l10n of the same Qt version: a .qm file is the same on
# every system.
mkdir -p "$stage/translations"
cp /usr/share/qt6/translations/qtbase_ru.qm "$stage/translations/"

# README.txt, LICENSE.txt, about.html, the licences and SOURCES.txt, as
# Notepad reads them (UTF-8 with a byte order mark, CRLF).
python3 packaging/windows/texts.py "$stage" "$version" "$prefix" "$build/about.html"

(cd "$build/zip" && cmake -E tar cf "../$name.zip" --format=zip "$name")
echo "windows.sh: $build/$name.zip ($(wc -c < "$build/$name.zip") bytes," \
    "$(find "$stage" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }') unpacked)"
python3 packaging/windows/msi.py "$stage" "$version" "$build/$name.msi"
echo "windows.sh: $build/$name.msi ($(wc -c < "$build/$name.msi") bytes)"

# The source the LGPL's offer in SOURCES.txt points to: the files git knows,
# as they are in this tree.
source=brevora-$version-source
git ls-files -z | tar --null -T - --transform "s,^,$source/," -czf "$build/$source.tar.gz"
echo "windows.sh: $build/$source.tar.gz"
