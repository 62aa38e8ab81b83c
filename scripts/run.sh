#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it. Without a display it starts
# under Xvfb. Extra arguments go to the app (for example --selftest).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" Korvani korvani-mcp
build="${KORVANI_BUILD_DIR:-$root/build}"
app="$build/Sources/Korvani/Korvani"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  exec xvfb-run -a "$app" "$@"
fi
exec "$app" "$@"
