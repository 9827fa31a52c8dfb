#!/bin/sh
# Installs what Brevora needs on Debian 12. With --test, also what the tests,
# fuzzers and packaging checks need. Root runs apt-get directly, others via sudo.
set -eu
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo

packages="cmake ninja-build g++ pkg-config qt6-base-dev qt6-qpa-plugins qt6-translations-l10n \
  libqrencode-dev libssl-dev libcurl4-openssl-dev zlib1g-dev fonts-liberation2 fonts-dejavu-core"
if [ "${1:-}" = "--test" ]; then
  packages="$packages xvfb xauth xdotool xclip imagemagick zbar-tools x11-utils \
    clang libclang-rt-14-dev valgrind clang-format clang-tidy desktop-file-utils appstream \
    dpkg-dev file libxcb-damage0-dev python3 procps \
    man-db groff-base lintian devscripts weston qt6-wayland at-spi2-core dbus-daemon libglib2.0-bin \
    orca dbus-x11 \
    qt6-gtk-platformtheme gnome-themes-extra wine64 fonts-wine shellcheck pyflakes3"
fi

# Everything there already: no package manager at all, so the everyday start
# needs neither the network nor root.
missing=
for package in $packages; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ "$status" = installed ] || missing="$missing $package"
done
[ -n "$missing" ] || exit 0

export DEBIAN_FRONTEND=noninteractive
# A fresh machine has no package lists yet; a recent list is reused.
if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mmin -720 2>/dev/null | head -n1)" ]; then
  $SUDO apt-get update -q
fi
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
