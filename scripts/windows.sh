#!/bin/sh
# Cross-builds Brevora for 64-bit Windows on Debian 12 and packs
# build-windows/brevora-<version>-windows-x86_64.zip: the program and its
# console twin, the Qt DLLs and plugins it loads, libcurl, zlib, the mingw
# runtime, the licences and a short Russian README. The toolchain comes from
# scripts/windows-toolchain.sh, which builds it on first use (about half an
# hour) and does nothing later.
set -eu
cd "$(dirname "$0")/.."
prefix=${BREVORA_WINDOWS_PREFIX:-/opt/brevora-windows}

scripts/windows-toolchain.sh --prefix "$prefix"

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
rm -rf "$build/zip" "$build/$name.zip"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/licenses"

# Debugging information stays behind: it is most of the DLLs' size.
ship() { x86_64-w64-mingw32-strip --strip-debug -o "$2" "$1"; }
ship "$build/brevora.exe" "$stage/brevora.exe"
ship "$build/brevora.com" "$stage/brevora.com"
cp "$build/about.html" "$stage/"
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

# Notepad and every editor since reads UTF-8 with CRLF line ends.
crlf() { sed 's/$/\r/' "$1" > "$2"; }
sed "s/@VERSION@/$version/g" packaging/windows/README.txt > "$build/zip/README.txt"
crlf "$build/zip/README.txt" "$stage/README.txt"
crlf LICENSE "$stage/LICENSE.txt"
crlf /usr/share/doc/libqt6core6/copyright "$stage/licenses/Qt.txt"
crlf /usr/share/common-licenses/LGPL-3 "$stage/licenses/LGPL-3.txt"
crlf /usr/share/common-licenses/GPL-3 "$stage/licenses/GPL-3.txt"
crlf /usr/share/doc/libcurl4/copyright "$stage/licenses/curl.txt"
crlf /usr/share/doc/libz-mingw-w64/copyright "$stage/licenses/zlib.txt"
crlf /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licenses/GCC-runtime.txt"
crlf /usr/share/doc/mingw-w64-common/copyright "$stage/licenses/mingw-w64.txt"

(cd "$build/zip" && cmake -E tar cf "../$name.zip" --format=zip "$name")
echo "windows.sh: $build/$name.zip ($(wc -c < "$build/$name.zip") bytes)"
