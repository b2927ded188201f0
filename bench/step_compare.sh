#!/usr/bin/env bash
# Two builds of trelk side by side on Kovasznay flow at Re = 40 over [-0.5, 1] x [-0.5, 0.5]
# (exact velocity on every side and as the initial field): CPU seconds per step and of init,
# measured on the running process (the sum of its threads' run time) between the prompts of
# the console, so that neither start-up, init nor the first two steps are counted in a step.
# Every case runs the two builds in turn, REPS times over (interleaved, so that a change of the
# machine's load falls on both), and prints the medians and the ratio new / old.
#
# Usage: bench/step_compare.sh OLD [NEW]
#   OLD, NEW  a trelk executable, or a revision of this repository, which is then built in a
#             scratch folder (Release); NEW defaults to build/src/trelk, built when missing.
# Environment: REPS (repetitions, default 5), CASES (names of the cases to run, default all).
# The cases below are what later work is measured against: keep them fixed. The pressure
# solve by Cholesky and its companions were measured as bench/step_compare.sh 3131e2a.
# A run fails when a step reports no finite change (the time step is then not stable).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/common.sh"
source "$root/bench/kovasznay_case.sh"
reps="${REPS:-5}"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/trelk-step-compare.XXXXXX")"
trap '[ -n "${KEEP:-}" ] || rm -rf "$scratch"' EXIT

# name nx ny N dt steps distorted: the steps are timed after init and two untimed steps;
# steps 0 times init only.
all_cases=(
  "12x8_N9 12 8 9 0.002 400 0"
  "48x32_N7 48 32 7 0.001 40 0"
  "48x32_N9 48 32 9 0.0005 20 0"
  "96x64_N7 96 64 7 0.0005 12 0"
  "48x32_N7_distorted 48 32 7 0.001 40 1"
  "init_100x100_N8 100 100 8 0.0005 0 0"
)

# A trelk executable from a path or a revision.
resolve() {
  local what="$1" tag="$2"
  if [ -x "$what" ] && [ ! -d "$what" ]; then
    echo "$what"
    return 0
  fi
  if [ "$what" = "" ]; then
    if [ ! -x "$root/build/src/trelk" ]; then
      trelk_build "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null || return 1
    fi
    echo "$root/build/src/trelk"
    return 0
  fi
  local rev
  rev="$(git -C "$root" rev-parse --verify --quiet "$what^{commit}")" || {
    echo "Error: $what is neither an executable nor a revision" >&2
    return 1
  }
  local src="$scratch/$tag-src" bld="$scratch/$tag-build"
  mkdir -p "$src"
  git -C "$root" archive "$rev" | tar -x -C "$src" || return 1
  echo "Building $what ($rev) in $bld" >&2
  (cmake -S "$src" -B "$bld" -DCMAKE_BUILD_TYPE=Release -DTRELK_BUILD_BENCH=OFF &&
    cmake --build "$bld" --parallel 8 --target trelk) >/dev/null || return 1
  echo "$bld/src/trelk"
}

# CPU nanoseconds used so far by every thread of process $1.
cpu_ns() {
  local sum=0 t f
  for t in /proc/"$1"/task/*/schedstat; do
    read -r f _ < "$t" 2>/dev/null || continue
    sum=$((sum + f))
  done
  echo "$sum"
}

# Reads the console's output from fd $1 until a line contains $2; the line goes to $out.
wait_for() {
  local fd="$1" pattern="$2" line
  while IFS= read -r -u "$fd" line; do
    printf '%s\n' "$line" >> "$out"
    case "$line" in *"$pattern"*) return 0 ;; esac
  done
  return 1
}

# One run: prints "init_seconds step_seconds" (CPU), or fails.
run_once() {
  local trelk="$1" dir="$2" steps="$3"
  out="$dir/out.txt"
  : > "$out"
  coproc TR { cd "$dir" && exec "$trelk" 2>&1; }
  local pid=$TR_PID in_fd=${TR[1]} out_fd=${TR[0]}
  local c0 c1 c2 c3 ok=1
  # Each wait ends at a line that the console flushes with its next prompt, when trelk waits
  # for the next command.
  wait_for "$out_fd" "A list of commands is generated" || ok=0
  c0=$(cpu_ns "$pid")
  printf 'init\n' >&"$in_fd"
  wait_for "$out_fd" "Initialization completed" || ok=0
  c1=$(cpu_ns "$pid")
  [ $ok -eq 1 ] && { printf 'step 2\ntic\n' >&"$in_fd"; wait_for "$out_fd" "Stopwatch timer has started" || ok=0; }
  c2=$(cpu_ns "$pid")
  c3=$c2
  if [ $ok -eq 1 ] && [ "$steps" -gt 0 ]; then
    printf 'step %d\ntoc\n' "$steps" >&"$in_fd"
    wait_for "$out_fd" "Stopwatch time elapsed" || ok=0
    c3=$(cpu_ns "$pid")
  fi
  exec {in_fd}>&-
  cat <&"$out_fd" >> "$out" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [ $ok -eq 0 ] || grep -q "NaNs detected\|huge values detected\|Error" "$out" ||
    ! grep "max change (vel)" "$out" | tail -1 | grep -q "= *[0-9]"; then
    echo "Error: the run in $dir failed or blew up (see $out)" >&2
    return 1
  fi
  awk -v a="$c0" -v b="$c1" -v c="$c2" -v d="$c3" -v s="$steps" \
    'BEGIN { printf "%.6f %.9f\n", (b - a) * 1e-9, (s > 0 ? (d - c) * 1e-9 / s : 0) }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : 0.5 * (v[NR / 2] + v[NR / 2 + 1]) }'; }

old="$(resolve "${1:?usage: bench/step_compare.sh OLD [NEW]}" old)" || exit 1
new="$(resolve "${2:-}" new)" || exit 1
echo "old: $old"
echo "new: $new"
echo "$reps interleaved repetitions per case; CPU time, medians; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-20s %12s %12s %7s %10s %10s %7s\n' case "old ms/step" "new ms/step" ratio "old init" "new init" ratio

status=0
for entry in "${all_cases[@]}"; do
  read -r name nx ny n dt steps distorted <<< "$entry"
  if [ -n "${CASES:-}" ] && [[ " $CASES " != *" $name "* ]]; then continue; fi
  dir="$scratch/$name"
  kovasznay_case "$dir" "$nx" "$ny" "$n" "$dt" "$distorted"
  : > "$dir/old.txt"
  : > "$dir/new.txt"
  for ((r = 0; r < reps; r++)); do
    for side in old new; do
      exe=$old
      [ $side = new ] && exe=$new
      run_once "$exe" "$dir" "$steps" >> "$dir/$side.txt" || { status=1; continue 3; }
    done
  done
  oi=$(cut -d' ' -f1 "$dir/old.txt" | median) ni=$(cut -d' ' -f1 "$dir/new.txt" | median)
  os=$(cut -d' ' -f2 "$dir/old.txt" | median) ns=$(cut -d' ' -f2 "$dir/new.txt" | median)
  awk -v name="$name" -v os="$os" -v ns="$ns" -v oi="$oi" -v ni="$ni" 'BEGIN {
    if (os > 0) printf "%-20s %12.3f %12.3f %7.3f", name, 1e3 * os, 1e3 * ns, ns / os
    else printf "%-20s %12s %12s %7s", name, "-", "-", "-"
    printf " %9.3fs %9.3fs %7.3f\n", oi, ni, ni / oi
  }'
done
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
