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
trelk="${1:-$root/build/src/trelk}"
if [ ! -x "$trelk" ]; then
  source "$root/scripts/common.sh"
  trelk_build "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
  trelk="$root/build/src/trelk"
fi

# nx x ny equal elements over the Kovasznay domain; ids 1 bottom, 2 right, 3 top, 4 left.
write_mesh() {
  awk -v nx="$1" -v ny="$2" 'BEGIN {
    print (nx + 1) * (ny + 1)
    for (j = 0; j <= ny; j++) for (i = 0; i <= nx; i++)
      printf "%.15g %.15g %d\n", -0.5 + 1.5 * i / nx, -0.5 + j / ny, 1 + i + (nx + 1) * j
    print nx * ny
    for (j = 0; j < ny; j++) for (i = 0; i < nx; i++) {
      v = 1 + i + (nx + 1) * j
      printf "%d %d %d %d %d %d %d %d %d 1\n", 1 + i + nx * j, v, v + 1, v + nx + 2, v + nx + 1,
        j == 0 ? 1 : 0, i == nx - 1 ? 2 : 0, j == ny - 1 ? 3 : 0, i == 0 ? 4 : 0
    }
  }'
}

# bench_case nx ny N dt steps
bench_case() {
  local nx=$1 ny=$2 n=$3 dt=$4 steps=$5
  local dir
  dir="$(mktemp -d "${TMPDIR:-/tmp}/trelk-bench-solver.XXXXXX")"
  write_mesh "$nx" "$ny" > "$dir/k.msh"
  local u="'1-exp(lam*x)*cos(kw*y)'" v="'lam/kw*exp(lam*x)*sin(kw*y)'"
  {
    echo "mesh_file k.msh"
    echo "gvar_n $n"
    echo "gvar_rkv 40"
    echo "gvar_dt $dt"
    echo "gvar_usrvar lam -0.963740544195769"
    echo "gvar_usrvar kw 6.28318530717959"
    for id in 1 2 3 4; do echo "btag $id vel 1 $u $v"; done
    echo "gvar_init_field $u $v"
  } > "$dir/trelk.cfg"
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
