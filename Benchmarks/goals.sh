#!/usr/bin/env bash
# Every goal of the match list's reader and first read, for two builds side by side: the
# build before a change and the build with it, their sets alternated so both meet the same
# machine. Prints, per goal and set, the median of each build with its spread (min-max) and
# the load average while the set ran. Builds are build folders of this project (with their
# Benchmarks/ and Sources/Korvani/Korvani built).
#
#   Benchmarks/goals.sh BEFORE_BUILD AFTER_BUILD [--repeats N] [--rounds N] [--only GOAL]
#                       [--set "POSTINGS two|all quiet|two|all"]
#
# GOAL is one of threads, first-read, keystrokes, slice, busy. --repeats: starts per set and
# build (default 6); --rounds: alternated runs of the keystroke benchmark per build (3);
# --set: only that first-read set (postings, the CPUs, the hogs).
# Two-CPU sets run on CPUs 6 and 7 (KORVANI_GOAL_CPUS to change), "a hog per CPU" is one
# `stress-ng --cpu` worker on each CPU of the set, "every core" one on each of the machine's.
# The stores are seeded once into KORVANI_GOAL_STORES (default /tmp/korvani-goal-stores) and
# kept: a store of a million postings takes minutes to seed.
set -euo pipefail

usage() {
  sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}
[[ $# -ge 2 ]] || usage
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
shift 2
repeats=6
rounds=3
only=""
set=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --repeats) repeats=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --set) set=$2; only=first-read; shift 2 ;;
    *) usage ;;
  esac
done
programs=(Benchmarks/StartupBenchmarks Benchmarks/StartupProbe Benchmarks/MatchListBenchmarks)
if [[ -z "$only" || "$only" == threads ]]; then programs+=(Sources/Korvani/Korvani); fi
for build in "$before" "$after"; do
  for program in "${programs[@]}"; do
    [[ -x "$build/$program" ]] || { echo "$build/$program is missing: build that folder first." >&2; exit 1; }
  done
done
command -v stress-ng >/dev/null || { echo "stress-ng is missing: these sets need its CPU hogs." >&2; exit 1; }
cpus=${KORVANI_GOAL_CPUS:-6,7}
ncpus=$(nproc --all)
stores=${KORVANI_GOAL_STORES:-/tmp/korvani-goal-stores}
mkdir -p "$stores"
scratch=$(mktemp -d /tmp/korvani-goals-XXXXXX)
hog=""
cleanup() {
  [[ -n "$hog" ]] && kill "$hog" 2>/dev/null && wait "$hog" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

load() { cut -d' ' -f1-3 /proc/loadavg; }
wants() { [[ -z "$only" || "$only" == "$1" ]]; }
# Hogs: none, one per CPU of the two-CPU set, or one per CPU of the machine.
startHogs() {
  case "$1" in
    quiet) ;;
    two) stress-ng --quiet --cpu 2 --taskset "$cpus" & hog=$! ;;
    all) stress-ng --quiet --cpu "$ncpus" & hog=$! ;;
  esac
  sleep 1
}
stopHogs() {
  if [[ -n "$hog" ]]; then kill "$hog" 2>/dev/null || true; wait "$hog" 2>/dev/null || true; hog=""; fi
}
# Median and spread of the numbers on standard input: "median (min-max)".
summary() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) { print "none"; exit }
    printf "%.2f (%.2f-%.2f, %d)", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR], NR }'
}
# `taskset -c CPUS` for the two-CPU sets, nothing for those on all CPUs.
pin() { if [[ "$1" == two ]]; then echo "taskset -c $cpus"; fi; }

# The first read and the GUI slice, from StartupBenchmarks' lines for each start: the ratio
# of the read to a fresh process's first scan, and the GUI thread's busiest gap after the
# first frame. Alternates the two builds, half the starts at a time.
firstReadSet() {  # postings, cpus (two|all), hogs (quiet|two|all)
  local postings=$1 where=$2 hogs=$3 half=$(( (repeats + 1) / 2 )) build out
  startHogs "$hogs"
  local loadBefore
  loadBefore=$(load)
  for turn in 1 2; do
    for build in before after; do
      [[ $build == before ]] && out="$before" || out="$after"
      $(pin "$where") "$out/Benchmarks/StartupBenchmarks" --stalls --postings "$postings" --repeats "$half" \
        --store "$stores/list-$postings.store" >>"$scratch/$build.read" 2>/dev/null
    done
  done
  stopHogs
  for build in before after; do
    grep -o 'ratio to it [0-9.]*' "$scratch/$build.read" | awk '{ print $4 }' | summary >"$scratch/$build.ratio"
    grep -o 'busiest gap *[0-9.]* ms' "$scratch/$build.read" | awk '{ print $3 }' | summary >"$scratch/$build.slice"
    grep -o 'first read *[0-9.]* ms' "$scratch/$build.read" | awk '{ print $3 }' | summary >"$scratch/$build.ms"
  done
  printf '%-9s %-4s %-6s| ratio before %-26s after %-26s| read ms before %-28s after %-28s| slice ms before %-26s after %-26s| load %s .. %s\n' \
    "$postings" "$where" "$hogs" "$(cat "$scratch/before.ratio")" "$(cat "$scratch/after.ratio")" \
    "$(cat "$scratch/before.ms")" "$(cat "$scratch/after.ms")" \
    "$(cat "$scratch/before.slice")" "$(cat "$scratch/after.slice")" "$loadBefore" "$(load)"
  rm -f "$scratch/before.read" "$scratch/after.read"
}

# KeystrokeMeetingASave at 100,000: its p95 in each run, the builds alternated.
keystrokeSet() {  # cpus (two|all), hogs (quiet|two|all)
  local where=$1 hogs=$2 out
  startHogs "$hogs"
  local loadBefore
  loadBefore=$(load)
  for ((round = 0; round < rounds; ++round)); do
    for build in before after; do
      [[ $build == before ]] && out="$before" || out="$after"
      $(pin "$where") "$out/Benchmarks/MatchListBenchmarks" --benchmark_filter=KeystrokeMeetingASave --sizes 100000 \
        2>/dev/null | grep -o 'p95_ms=[0-9.]*' | cut -d= -f2 >>"$scratch/$build.keys"
    done
  done
  stopHogs
  printf 'keystrokes at 100000, %-4s %-6s| p95 ms before %-26s after %-26s| load %s .. %s\n' "$where" "$hogs" \
    "$(summary <"$scratch/before.keys")" "$(summary <"$scratch/after.keys")" "$loadBefore" "$(load)"
  rm -f "$scratch/before.keys" "$scratch/after.keys"
}

# The app idle on a store of 10,000 postings: its threads by name, ten seconds after its
# start (the real program, offscreen, in folders of its own); then the probe's page switches
# where the build's probe has them.
threadsSet() {
  local out name
  "$after/Benchmarks/StartupBenchmarks" --stalls --postings 10000 --repeats 1 --store "$stores/list-10000.store" \
    >/dev/null 2>&1
  for build in before after; do
    [[ $build == before ]] && out="$before" || out="$after"
    local home="$scratch/home-$build"
    mkdir -p "$home"/{home,data,config,cache,runtime}
    chmod 700 "$home/runtime"
    HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
      XDG_RUNTIME_DIR="$home/runtime" APP_STORE="$stores/list-10000.store" QT_QPA_PLATFORM=offscreen \
      "$out/Sources/Korvani/Korvani" >/dev/null 2>&1 &
    local pid=$!
    sleep 10
    local names
    names=$(cat /proc/"$pid"/task/*/comm 2>/dev/null | sort | uniq -c | awk '{ printf " %s=%s", $2, $1 }')
    local total
    total=$(ls /proc/"$pid"/task 2>/dev/null | wc -l)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    printf 'threads of the app idle, %-6s: %s:%s\n' "$build" "$total" "$names"
    HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
      XDG_RUNTIME_DIR="$home/runtime" APP_STORE="$stores/list-10000.store" QT_QPA_PLATFORM=offscreen \
      "$out/Benchmarks/StartupProbe" --threads 3 >"$scratch/threads" 2>/dev/null || true
    if grep -q '^threads after page switches' "$scratch/threads"; then
      sed "s/^/  $build, probe: /" "$scratch/threads"
    else
      echo "  $build, probe: no page switches measured (this build's StartupProbe has no --threads)"
    fi
  done
}

echo "goals.sh: before $before, after $after; $repeats starts a set, $rounds keystroke rounds; two CPUs = $cpus; load $(load); $(date -u '+%d %b %H:%M UTC')"
if wants threads; then
  echo "== threads: at idle no more than one list reader's; none made by a page switch"
  threadsSet
fi
if [[ -n "$set" ]]; then
  # shellcheck disable=SC2086
  firstReadSet $set
elif wants first-read; then
  echo "== first read <= 1.5 x a fresh process's first scan (median), 10,000 / 100,000 / 1,000,000, two CPUs and all, quiet and beside a hog per CPU"
  for postings in 10000 100000 1000000; do
    firstReadSet "$postings" two quiet
    firstReadSet "$postings" two two
    firstReadSet "$postings" all quiet
    firstReadSet "$postings" all all
  done
fi
if wants keystrokes || wants slice; then
  echo "== keystroke p95 <= 16 ms and GUI slice <= 16 ms on two CPUs beside two hogs"
  wants keystrokes && keystrokeSet two two
  wants slice && firstReadSet 100000 two two
fi
if wants busy; then
  echo "== with a hog on every core: keystroke p95 <= 16 ms at 100,000; first read at 1,000,000 <= 1.5 x the first scan"
  keystrokeSet all all
  firstReadSet 1000000 all all
fi
