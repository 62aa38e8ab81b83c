#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it. Extra arguments go to the app (for
# example --selftest). The modes that show no window (--scrape, --selftest, the screenshot
# tour) need no display; a window launch without one ends with the app's own sentence.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" Korvani korvani-mcp
build="${KORVANI_BUILD_DIR:-$root/build}"
exec "$build/Sources/Korvani/Korvani" "$@"
