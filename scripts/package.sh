#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package
# dist/molvar-bsl_<version>_<arch>.deb with CPack (install rules and package
# settings: packaging/CMakeLists.txt), then checks it with lintian: any error
# fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build package
bash scripts/build.sh
rm -rf dist/cpack
mkdir -p dist
rm -f dist/molvar-bsl_*.deb
(cd build && cpack -G DEB -B "$PWD/../dist/cpack")
mv dist/cpack/molvar-bsl_*.deb dist/
rm -rf dist/cpack
deb=$(ls dist/molvar-bsl_*.deb)
echo "lintian $deb:"
lintian --fail-on error "$deb"
echo "Package: $deb"
echo "Install it with: sudo apt install ./$deb"
