#!/usr/bin/env bash
# Runs the board world (Tests/Korvani/App/BoardWorldTests.cpp: the built app run daily for 21
# simulated days against stand-in boards drawn from a seed) over many seeds, a few at a time,
# in the test command's isolated environment, and prints every seed that breaks its rule with
# the postings it lost. Each seed's whole report stays in the folder it names at the end.
#
#   scripts/board-world.sh [SEEDS] [AT_ONCE]
#     SEEDS    "1-300" (the default), or a list such as "5,9,40-60"
#     AT_ONCE  seeds run side by side (default 3)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seeds="${1:-1-300}"
at_once="${2:-3}"
build="${KORVANI_BUILD_DIR:-$root/build}"
reports=$(mktemp -d "${TMPDIR:-/tmp}/korvani-world-XXXXXX")
# CTest lists a program's cases once per build of it; these seeds are other cases, so the
# list is made again for them, and again afterwards for the test command's own seeds.
listed="$build/Tests/BoardWorldTests[1]_tests.cmake"
rm -f "$listed"
status=0
KORVANI_WORLD_SEEDS="$seeds" KORVANI_WORLD_REPORTS="$reports" \
  "$root/scripts/test.sh" -R '^Seeds/BoardWorldTest\.' -LE whole-program -j "$at_once" >"$reports/ctest.log" 2>&1 ||
  status=$?
rm -f "$listed"

shopt -s nullglob
ran=("$reports"/seed-*.txt)
broken=()
for report in "${ran[@]}"; do
  if [[ $(head -c 6 "$report") == breaks ]]; then broken+=("$report"); fi
done
echo "${#ran[@]} seeds ran, ${#broken[@]} broke the rule."
for report in "${broken[@]}"; do
  seed=$(basename "$report" .txt)
  echo
  echo "== ${seed#seed-}: $(head -n 1 "$report")"
  sed -n '2p' "$report"
  # What was lost and what else broke, without the day-by-day account.
  sed -n '3,/^The days:/p' "$report" | sed '$d'
done
# A seed that ended without a report (a crash, CTest's time-out) is said from CTest's log.
grep -E '(Failed|Timeout|Exception)' "$reports/ctest.log" | grep -v -- '-- ' || true
if [[ ${#ran[@]} -eq 0 ]]; then
  echo "No seed ran; CTest said:" >&2
  tail -n 30 "$reports/ctest.log" >&2
fi
echo
echo "Reports: $reports"
if [[ ${#broken[@]} -gt 0 || $status -ne 0 ]]; then exit 1; fi
