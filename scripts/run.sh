#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/deps.sh"
"$top/scripts/build.sh" -DCARDVERIFY_TESTS=OFF

# Until the main window lands, show what the card library does with a few identity numbers.
echo "Checking a few identity numbers (number, region, check remark):"
"$build/bin/cardtool" check 440305199912319876 110103198005010013 11010519800229001x 1101051980022900
