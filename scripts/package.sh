#!/usr/bin/env bash
# Builds the Debian packages cardverify_VERSION_ARCH.deb (the program) and cardverify-dev_... (building
# against idlink) into build-package/ (or $BUILD_DIR), installed under /usr, and checks them with
# lintian. Installs what is missing first, like the other scripts.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-package}
"$top/scripts/deps.sh"
BUILD_DIR="$build" "$top/scripts/build.sh" -DCMAKE_INSTALL_PREFIX=/usr -DCARDVERIFY_TESTS=OFF "$@"
cd "$build"
rm -f ./*.deb
cpack -G DEB
lintian --fail-on error ./*.deb
for deb in ./*.deb; do
    echo "$build/${deb#./}"
done
