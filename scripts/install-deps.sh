#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12. Skips the
# package manager when everything is already there. Needs root (or sudo).
set -euo pipefail
pkgs=(cmake g++ make qt6-base-dev qt6-base-dev-tools libgl-dev
      fonts-dejavu-core fonts-liberation2 srecord xvfb xauth
      # Qt's own texts in Russian (the file dialog, the context menus).
      qt6-translations-l10n
      # ELF images for the command-line programmer (libelf++).
      libelfin-dev
      # The command line's record of every board: JSON (header only) and SHA-256.
      nlohmann-json3-dev libgcrypt20-dev
      # Qt's own Russian texts for the window's standard buttons and menus.
      qt6-translations-l10n
      # The Debian package (scripts/package.sh) and its test: icons rendered
      # from the SVG, dependencies computed from the binaries, lintian, the
      # menu entry's and manual pages' checks.
      librsvg2-bin dpkg-dev file lintian desktop-file-utils man-db
      # The production line's database through ODBC (unixODBC), and the
      # PostgreSQL server and driver its tests run against (tests/db). Wine's
      # odbc32 hands the Windows program's calls to the host's unixODBC
      # (libodbc2), so the same driver serves the Windows build's tests.
      unixodbc unixodbc-dev libodbc2 odbc-postgresql postgresql
      # Time zones: --since is local time, tested in a named zone.
      tzdata
      # The Windows build (scripts/build-windows.sh) and its tests under Wine.
      g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libgcrypt-mingw-w64-dev wine wine64)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
