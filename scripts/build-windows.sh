#!/usr/bin/env bash
# Cross-builds the parts that need no Qt for 64-bit Windows with Debian's
# mingw-w64 (posix threads), statically linked: each .exe runs alone on a
# Windows machine. Output: build-windows/ (the CMake build) and dist-windows/
# (the executables). The window needs Qt for Windows: see the README.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DMOLVAR_QT_FREE=ON
cmake --build build-windows -j"$(nproc)"
mkdir -p dist-windows
find build-windows -name '*.exe' -not -path '*/CMakeFiles/*' -exec cp {} dist-windows/ \;
ls -l dist-windows
