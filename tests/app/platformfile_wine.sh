#!/bin/sh
# Runs platformfile_wintest.exe under Wine in a prefix and a folder of its
# own. Usage: platformfile_wine.sh WINE EXE
set -eu
wine=$1
exe=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/data"
# Wine spells Windows names in the Unix locale's encoding: UTF-8, so that
# names beyond ASCII can be made at all.
# A persistent server for the prefix: one that shuts itself down just as the
# program starts makes the start fail ("recvmsg: Connection reset by peer").
export LC_ALL=C.UTF-8 WINEPREFIX=$tmp/prefix WINEARCH=win64 WINEDEBUG=-all
server=$(dirname "$(command -v "$wine")")/wineserver
[ -x "$server" ] || server=wineserver
trap '"$server" -k 2>/dev/null || true; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/prefix"
"$server" -p 2>/dev/null || true
"$wine" "$exe" "Z:$tmp/data/" 2>/dev/null
