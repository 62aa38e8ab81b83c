#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, isolated from the
# user's files, settings and keyring: temporary HOME and XDG folders, offscreen Qt and a
# private session bus with an unlocked gnome-keyring for the Secret Service tests.
# Extra arguments go to ctest (for example -R Unicode).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build="${KORVANI_BUILD_DIR:-$root/build}"

jobs=$(nproc 2>/dev/null || echo 2)
export KORVANI_CTEST_ARGS="--output-on-failure -j $jobs $*"
export KORVANI_BUILD="$build"
exec dbus-run-session -- bash -c '
  set -euo pipefail
  scratch=$(mktemp -d /tmp/korvani-tests-XXXXXX)
  mkdir -p "$scratch/home" "$scratch/runtime" "$scratch/config" "$scratch/data" "$scratch/cache" "$scratch/tmp"
  chmod 700 "$scratch/runtime"
  export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/config"
  export XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" TMPDIR="$scratch/tmp"
  export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8
  eval "$(printf "korvani-tests" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  status=0
  (cd "$KORVANI_BUILD" && ctest $KORVANI_CTEST_ARGS) || status=$?
  # The keyring daemon ends with the session bus; stop it early only when it told us its pid
  # ("kill 0" would signal this whole process group).
  if [[ -n "${GNOME_KEYRING_PID:-}" ]]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi
  rm -rf "$scratch"
  exit $status
'
