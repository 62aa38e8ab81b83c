#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, isolated from the
# user's files, settings and keyring: temporary HOME and XDG folders, offscreen Qt and a
# private session bus with an unlocked gnome-keyring for the Secret Service tests.
# Extra arguments go to ctest (for example -R Unicode). KORVANI_SANITIZE=1 runs the suite
# built under AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" --tests
"$root/scripts/build.sh"
build="${KORVANI_BUILD_DIR:-$root/build}"
if [[ "${KORVANI_SANITIZE:-0}" == 1 ]]; then
  # Any sanitizer report fails its test. Suppressions cover third-party libraries only, by
  # their own frames: allocations are unwound the slow way, since the fast one stops at the
  # first libcrypto frame and a stack of "CRYPTO_zalloc" alone could be anyone's leak.
  build="${KORVANI_BUILD_DIR:-$root/build-sanitize}"
  supp="$root/Tests/Sanitizers"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:fast_unwind_on_malloc=0"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
fi

jobs=$(nproc 2>/dev/null || echo 2)
export KORVANI_CTEST_ARGS="--output-on-failure -j $jobs $*"
export KORVANI_BUILD="$build"
export KORVANI_SCRIPTS="$root/scripts"
exec dbus-run-session -- bash -c '
  set -euo pipefail
  scratch=$(mktemp -d /tmp/korvani-tests-XXXXXX)
  mkdir -p "$scratch/home" "$scratch/runtime" "$scratch/config" "$scratch/data" "$scratch/cache" "$scratch/tmp"
  chmod 700 "$scratch/runtime"
  export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/config"
  export XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" TMPDIR="$scratch/tmp"
  export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8
  # Anything the bus starts by itself (a keyring, should ours end) lives in the scratch
  # folders too, never in the real home.
  dbus-update-activation-environment HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME TMPDIR
  eval "$(printf "korvani-tests" | gnome-keyring-daemon --unlock --components=secrets)"
  "$KORVANI_SCRIPTS/wait-for-secret-service.sh"
  export GNOME_KEYRING_CONTROL
  keyring=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk "/uint32/ {print \$2}")
  status=0
  # Each case in a process of its own first; then each program whole, shuffled and repeated,
  # never beside its own cases, which use the same keyring items.
  (cd "$KORVANI_BUILD" && ctest $KORVANI_CTEST_ARGS -LE whole-program) || status=$?
  (cd "$KORVANI_BUILD" && ctest $KORVANI_CTEST_ARGS -L whole-program) || status=$?
  # Gone, or a zombie nobody has reaped yet.
  if [[ -n "$keyring" ]] && ! grep -Eq "^State:[[:space:]]+[^[:space:]ZX]" "/proc/$keyring/status" 2>/dev/null; then
    echo "The keyring daemon of this test session (pid $keyring) ended during the run: keychain tests after that met a new, locked keyring." >&2
    status=1
  fi
  # The keyring daemon ends with the session bus; stop it early only when it told us its pid
  # ("kill 0" would signal this whole process group).
  if [[ -n "${GNOME_KEYRING_PID:-}" ]]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi
  rm -rf "$scratch"
  exit $status
'
