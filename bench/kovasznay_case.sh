# The Kovasznay case of the solver benchmarks (bench/solver.sh, bench/step_compare.sh): flow
# at Re = 40 over [-0.5, 1] x [-0.5, 0.5], the exact velocity on every side and as the
# initial field.
# shellcheck shell=bash

# nx x ny elements over the Kovasznay domain; ids 1 bottom, 2 right, 3 top, 4 left. When
# distorted, every inner vertex moves by up to 0.15 of an element side in each direction, by
# a fixed pseudo-random amount, so that no two elements are alike.
kovasznay_mesh() {
  awk -v nx="$1" -v ny="$2" -v distorted="$3" 'function jitter(i, j, s,   r) {
      r = sin(12.9898 * i + 78.233 * j + 37.719 * s) * 43758.5453
      return 0.3 * (r - int(r)) - 0.15 * (r < 0 ? -1 : 1)
    }
    BEGIN {
    print (nx + 1) * (ny + 1)
    for (j = 0; j <= ny; j++) for (i = 0; i <= nx; i++) {
      x = -0.5 + 1.5 * i / nx
      y = -0.5 + j / ny
      if (distorted && i > 0 && i < nx && j > 0 && j < ny) {
        x += 1.5 / nx * jitter(i, j, 1)
        y += 1.0 / ny * jitter(i, j, 2)
      }
      printf "%.15g %.15g %d\n", x, y, 1 + i + (nx + 1) * j
    }
    print nx * ny
    for (j = 0; j < ny; j++) for (i = 0; i < nx; i++) {
      v = 1 + i + (nx + 1) * j
      printf "%d %d %d %d %d %d %d %d %d 1\n", 1 + i + nx * j, v, v + 1, v + nx + 2, v + nx + 1,
        j == 0 ? 1 : 0, i == nx - 1 ? 2 : 0, j == ny - 1 ? 3 : 0, i == 0 ? 4 : 0
    }
  }'
}

# kovasznay_case dir nx ny N dt distorted: the mesh k.msh and trelk.cfg of the case in dir.
kovasznay_case() {
  local dir="$1" nx=$2 ny=$3 n=$4 dt=$5 distorted=$6
  mkdir -p "$dir"
  kovasznay_mesh "$nx" "$ny" "$distorted" > "$dir/k.msh"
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
}
