#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, if any is missing.
# Runs as root or through sudo; does nothing when everything is already there.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config git
    qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools libgl-dev
    libqt6sql6-sqlite qt6-image-formats-plugins qt6-translations-l10n
    libsqlite3-dev sqlite3
    libqt6sql6-psql postgresql-15 postgresql-client-15
    libwebp-dev libsimpleini-dev
    fonts-noto-cjk fonts-wqy-microhei
    libatspi2.0-dev libx11-dev libxtst-dev zenity openbox xdotool x11-utils
    xvfb xauth dbus dbus-x11 at-spi2-core imagemagick trayer
    libzint-dev zlib1g-dev zbar-tools poppler-utils python3-fonttools
    cups printer-driver-cups-pdf libcups2-dev
    desktop-file-utils appstream lintian dpkg-dev file man-db
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
