#!/usr/bin/env bash
# Cross-builds the parts that need no Qt for 64-bit Windows with Debian's
# mingw-w64 (posix threads), statically linked: each .exe runs alone on a
# Windows machine. Output: build-windows/ (the CMake build, with the Windows
# test programs under tests/win/ and tests/app/) and dist-windows/ (the
# programs to ship, stripped: the window dist-windows/molvar_bsl.exe, the
# command-line programmer dist-windows/molvar_bsl_cli.exe, the sample
# projects and a read-me, also packed into dist-windows/molvar_bsl-windows.zip).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build windows
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DMOLVAR_QT_FREE=ON
cmake --build build-windows -j"$(nproc)"
bash scripts/pack-windows.sh build-windows dist-windows
echo "Windows programs in dist-windows/:"
ls -lR dist-windows
echo "All of it in one archive: dist-windows/molvar_bsl-windows.zip"
echo "The window: dist-windows/molvar_bsl.exe"
echo "The command-line programmer: dist-windows/molvar_bsl_cli.exe"
echo "Windows test programs:"
ls -l build-windows/tests/win/*.exe build-windows/tests/app/*.exe
