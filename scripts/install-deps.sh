#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need,
# only those that are missing. Needs root or sudo for apt-get.
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    qtbase5-dev libqt5sql5-sqlite qttranslations5-l10n
    libusb-1.0-0-dev libudev-dev
    libfreexl-dev libxlsxwriter-dev libminizip-dev
    sqlite3 libsqlite3-dev
    fonts-droid-fallback fonts-font-awesome
    xvfb xauth
    python3-openpyxl python3-xlwt
    umockdev libumockdev-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
