#!/usr/bin/env bash
# Runs the MCP endpoint and bridge benchmark in a private session bus with an unlocked
# keyring of its own (as the tests do), so the token comes from a keychain as in the app
# and the user's keyring is never touched. Extra arguments go to the benchmark.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${KORVANI_BUILD_DIR:-$root/build}"
export KORVANI_BENCH="$build/Benchmarks/MCPEndpointBenchmark" KORVANI_BENCH_ARGS="$*"
export KORVANI_SCRIPTS="$root/scripts"
exec dbus-run-session -- bash -c '
  set -euo pipefail
  scratch=$(mktemp -d /tmp/korvani-bench-XXXXXX)
  mkdir -p "$scratch/home" "$scratch/runtime" "$scratch/tmp"
  chmod 700 "$scratch/runtime"
  export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$scratch/tmp" QT_QPA_PLATFORM=offscreen
  eval "$(printf "korvani-bench" | gnome-keyring-daemon --unlock --components=secrets)"
  "$KORVANI_SCRIPTS/wait-for-secret-service.sh"
  status=0
  "$KORVANI_BENCH" $KORVANI_BENCH_ARGS || status=$?
  if [[ -n "${GNOME_KEYRING_PID:-}" ]]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi
  rm -rf "$scratch"
  exit $status
'
