#!/usr/bin/env bash
# Packs the Windows programs of a mingw-w64 build folder for shipping.
# Usage: pack-windows.sh BUILD OUT
# Into OUT (made afresh): the window molvar_bsl.exe and the command-line
# programmer molvar_bsl_cli.exe, stripped; the sample projects in projects/;
# README-Windows.txt with Windows line ends; and all of it in one archive,
# OUT/molvar_bsl-windows.zip, which unpacks into a folder molvar_bsl/.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$1
out=$2
strip=${MOLVAR_MINGW_STRIP:-x86_64-w64-mingw32-strip}
rm -rf "$out"
mkdir -p "$out/projects"
cp "$build/app/molvar_bsl.exe" "$build/cli/molvar_bsl_cli.exe" "$out/"
# Debugging sections and symbols are of no use on the operator's machine and
# make up most of a static executable.
"$strip" --strip-all "$out/molvar_bsl.exe" "$out/molvar_bsl_cli.exe"
cp "$src"/samples/projects/* "$out/projects/"
# Notepad before Windows 10 1809 shows a file with bare LF on one line.
sed 's/\r$//; s/$/\r/' "$src/packaging/windows/README-Windows.txt" > "$out/README-Windows.txt"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/molvar_bsl"
cp -R "$out"/. "$stage/molvar_bsl/"
(cd "$stage" && cmake -E tar cf archive.zip --format=zip molvar_bsl)
mv "$stage/archive.zip" "$out/molvar_bsl-windows.zip"
