#!/usr/bin/env bash
# Cross-builds the parts that need no Qt for 64-bit Windows with Debian's
# mingw-w64 (posix threads), statically linked: each .exe runs alone on a
# Windows machine. Output: build-windows/ (the CMake build, with the Windows
# test programs under tests/win/ and tests/app/) and dist-windows/ (the
# programs to ship: the window dist-windows/molvar_bsl.exe and the
# command-line programmer dist-windows/molvar_bsl_cli.exe).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DMOLVAR_QT_FREE=ON
cmake --build build-windows -j"$(nproc)"
rm -rf dist-windows
mkdir -p dist-windows
find build-windows -name '*.exe' -not -path '*/CMakeFiles/*' -not -path 'build-windows/tests/*' \
     -exec cp {} dist-windows/ \;
test -f dist-windows/molvar_bsl_cli.exe
test -f dist-windows/molvar_bsl.exe
echo "Windows programs in dist-windows/:"
ls -l dist-windows
echo "The window: dist-windows/molvar_bsl.exe"
echo "The command-line programmer: dist-windows/molvar_bsl_cli.exe"
echo "Windows test programs:"
ls -l build-windows/tests/win/*.exe build-windows/tests/app/*.exe
