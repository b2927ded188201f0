#!/usr/bin/env bash
# The whole solver as a user runs it: trelk on Kovasznay flow at Re = 40 over
# [-0.5, 1] x [-0.5, 0.5], exact velocity on every side and as the initial field, on
# 12 x 8 elements at N = 9 and on 48 x 32 elements at N = 7. After init and two steps that
# are not timed, a fixed number of steps; printed per step in microseconds and per global
# node in nanoseconds, in total and by the step's timing categories (advection, pressure,
# viscous, and the rest of the step), with the time of init.
#
# Usage: bench/solver.sh [path/to/trelk]   (default: build/src/trelk, built when missing)
# These case definitions are what later work is measured against: keep them fixed.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/kovasznay_case.sh"
trelk="${1:-$root/build/src/trelk}"
[[ "$trelk" = /* ]] || trelk="$PWD/$trelk"  # each case runs in its own folder
if [ ! -x "$trelk" ]; then
  source "$root/scripts/common.sh"
  trelk_build "$root/build" --target trelk -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
  trelk="$root/build/src/trelk"
fi

# bench_case nx ny N dt steps
bench_case() {
  local nx=$1 ny=$2 n=$3 dt=$4 steps=$5
  local dir
  dir="$(mktemp -d "${TMPDIR:-/tmp}/trelk-bench-solver.XXXXXX")"
  kovasznay_case "$dir" "$nx" "$ny" "$n" "$dt" 0
  printf 'init\nstep 2\ntiming\ntic\nstep %d\ntoc\n' "$steps" > "$dir/bench.macro"
  (cd "$dir" && "$trelk" < bench.macro > out.txt 2>&1)
  local status=$?
  if [ $status -ne 0 ]; then
    echo "Error: trelk failed on ${nx} x ${ny} elements at N = $n (output in $dir)" >&2
    return 1
  fi
  local nodes=$(( (nx * (n - 1) + 1) * (ny * (n - 1) + 1) ))
  awk -v label="${nx} x ${ny} elements, N = $n" -v nodes="$nodes" -v steps="$steps" '
    /Initialization completed in/ { for (i = 1; i <= NF; i++) if ($i == "in") init = $(i + 1) }
    /- Advection:/ { adv = $3 }
    /- Pressure:/ { pres = $3 }
    /- Diffusion:/ { visc = $3 }
    /Stopwatch time elapsed in seconds =/ { total = $NF }
    END {
      if (total == "" || adv == "") { print "Error: no timings in the output"; exit 1 }
      other = total - adv - pres - visc
      if (other < 0) other = 0
      printf "%-30s %8d nodes, %d steps, init %.3f s\n", label, nodes, steps, init
      row("total", total); row("advection", adv); row("pressure", pres); row("viscous", visc); row("other", other)
    }
    function row(name, t) {
      printf "  %-12s %12.1f us/step %10.1f ns/node/step\n", name, 1e6 * t / steps, 1e9 * t / (steps * nodes)
    }' "$dir/out.txt" || return 1
  rm -rf "$dir"
}

status=0
bench_case 12 8 9 0.002 200 || status=1
bench_case 48 32 7 0.001 100 || status=1
exit $status
