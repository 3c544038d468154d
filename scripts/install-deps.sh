#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, by groups:
#
#   bash scripts/install-deps.sh [GROUP ...]
#
#   build     building and running the window and the command line on Linux
#             (scripts/build.sh, scripts/run.sh)
#   test      what the tests run besides (a virtual display, srec_cat)
#   package   the Debian package (scripts/package.sh) and its test
#   windows   the Windows cross build (scripts/build-windows.sh) and its
#             tests under Wine (about 1.1 GB)
#
# No group: all of them (scripts/test.sh, and CI through it). Skips the
# package manager when everything asked for is already there. Needs root (or
# sudo).
set -euo pipefail

build=(cmake g++ make qt6-base-dev qt6-base-dev-tools libgl-dev
       fonts-dejavu-core fonts-liberation2
       # Qt's own Russian texts for the window's standard buttons, menus and
       # file dialogs.
       qt6-translations-l10n
       # ELF images for the command-line programmer (libelf++).
       libelfin-dev
       # The command line's record of every board: JSON (header only) and SHA-256.
       nlohmann-json3-dev libgcrypt20-dev
       # The production line's database through ODBC (unixODBC; Wine's odbc32
       # hands the Windows program's calls to the host's libodbc2 too).
       unixodbc-dev libodbc2)
# The PostgreSQL server and driver the database tests run against
# (tests/db), unixODBC's tools; time zones (--since is local time, tested in
# a named zone).
test=(srecord xvfb xauth unixodbc odbc-postgresql postgresql tzdata)
# Icons rendered from the SVG, dependencies computed from the binaries,
# lintian, the menu entry's and manual pages' checks.
package=(librsvg2-bin dpkg-dev file lintian desktop-file-utils man-db)
windows=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libgcrypt-mingw-w64-dev wine wine64)

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(build test package windows)
pkgs=()
for g in "${groups[@]}"; do
  case "$g" in
    build) pkgs+=("${build[@]}") ;;
    test) pkgs+=("${test[@]}") ;;
    package) pkgs+=("${package[@]}") ;;
    windows) pkgs+=("${windows[@]}") ;;
    *) echo "install-deps.sh: unknown group '$g' (build, test, package, windows)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
