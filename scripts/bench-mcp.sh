#!/usr/bin/env bash
# Runs the MCP endpoint and bridge benchmark in a private session bus with an unlocked
# keyring of its own (as the tests do), so the token comes from a keychain as in the app
# and the user's keyring is never touched. Extra arguments go to the benchmark.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${KORVANI_BUILD_DIR:-$root/build}"
export KORVANI_BENCH="$build/Benchmarks/MCPEndpointBenchmark" KORVANI_BENCH_ARGS="$*"
exec dbus-run-session -- bash -c '
  set -euo pipefail
  scratch=$(mktemp -d /tmp/korvani-bench-XXXXXX)
  mkdir -p "$scratch/home" "$scratch/runtime" "$scratch/tmp"
  chmod 700 "$scratch/runtime"
  export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$scratch/tmp" QT_QPA_PLATFORM=offscreen
  eval "$(printf "korvani-bench" | gnome-keyring-daemon --unlock --components=secrets)"
  # The daemon may answer before it owns the service name on the bus; a first call before
  # then would start a second, locked keyring through bus activation.
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      break
    fi
    sleep 0.05
  done
  status=0
  "$KORVANI_BENCH" $KORVANI_BENCH_ARGS || status=$?
  if [[ -n "${GNOME_KEYRING_PID:-}" ]]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi
  rm -rf "$scratch"
  exit $status
'
