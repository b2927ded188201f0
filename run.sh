#!/usr/bin/env bash
# Installs what is missing, builds the solver, and runs a case: the bundled Kovasznay example
# when no folder is given, otherwise the case in the given folder. The case runs in a scratch
# copy, so the folder itself stays as it was: trelk reads run.macro there (a case without one
# only reads its configuration and mesh), then run2.macro, run3.macro, ... where the case holds
# them (examples/run_macros.sh), and a case with a report.awk then has its answers printed
# beside the published values.
set -uo pipefail
source "$(dirname "$0")/scripts/common.sh"

usage="usage: ./run.sh [CASE_FOLDER]   (./run.sh examples lists the bundled cases)"
if [ $# -gt 1 ]; then
  echo "Error: ./run.sh takes one case folder, not $#: $*" >&2
  echo "$usage" >&2
  exit 1
fi
if [ $# -eq 1 ] && [ -z "$1" ]; then
  echo "Error: the case folder is empty" >&2
  echo "$usage" >&2
  exit 1
fi

case_dir="${1:-$TRELK_ROOT/examples/kovasznay}"
case_dir="$(cd "$case_dir" 2>/dev/null && pwd)" || { echo "Error: no case folder \"${1:-}\"" >&2; exit 1; }
if [ ! -f "$case_dir/trelk.cfg" ]; then
  # A folder of cases (examples/): list what it holds instead of running nothing.
  cases=()
  for d in "$case_dir"/*/; do
    [ -f "$d/trelk.cfg" ] && cases+=("$(basename "$d")")
  done
  if [ ${#cases[@]} -gt 0 ]; then
    echo "\"$case_dir\" holds no trelk.cfg, but these cases; run one with ./run.sh ${1%/}/CASE:"
    for c in "${cases[@]}"; do
      title=""
      [ -f "$case_dir/$c/README.md" ] && title="$(sed -n '1s/^# *//p' "$case_dir/$c/README.md")"
      printf '   %-22s %s\n' "$c" "$title"
    done
    exit 0
  fi
  echo "Error: \"$case_dir\" holds no trelk.cfg" >&2
  exit 1
fi

trelk_ensure_packages || exit 1
# Only the solver: the tests and benchmarks are ./test.sh's. The compiler's progress is shown,
# CMake's configuration report is not; sed passes on each line as it comes (-u), so that a log
# file follows the build as a terminal does, where a buffered filter wrote it in blocks.
echo "Building the solver (build/src/trelk) with $TRELK_JOBS jobs; the first build compiles about 250 files."
build_start=$(date +%s)
trelk_build "$TRELK_ROOT/build" --target trelk -DCMAKE_BUILD_TYPE=Release | sed -u '/^-- /d' || exit 1
echo "   Built in $(($(date +%s) - build_start)) s."

scratch="$(mktemp -d "${TMPDIR:-/tmp}/trelk-$(basename "$case_dir").XXXXXX")"
cp -R "$case_dir"/. "$scratch"/
echo "Running $(basename "$case_dir") in $scratch"
cd "$scratch" || exit 1
start=$(date +%s.%N)
if [ -f run.macro ]; then
  sh "$TRELK_ROOT/examples/run_macros.sh" "$TRELK_ROOT/build/src/trelk"
else
  echo exit | "$TRELK_ROOT/build/src/trelk"
fi
status=$?
elapsed=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
echo
if [ $status -eq 0 ] && [ -f "$case_dir/report.awk" ]; then
  "$TRELK_ROOT/examples/report.sh" "$case_dir" || status=$?
fi
echo "   Run time $elapsed s. Output of the case is in $scratch"
exit $status
