#!/usr/bin/env bash
# Installs what is missing, builds, lays out a runnable folder (dist/: the
# program with settings.ini and projects/ beside it) and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what building and running the Linux programs needs: no Wine, no
# mingw-w64, no packaging tools.
bash scripts/install-deps.sh build
bash scripts/build.sh
mkdir -p dist/projects
cp build/app/molvar_bsl build/cli/molvar_bsl_cli dist/
cp -n samples/projects/* dist/projects/ 2>/dev/null || true
exec dist/molvar_bsl
