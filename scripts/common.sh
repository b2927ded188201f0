# Shared by run.sh and test.sh: install what is missing, then configure and build.
# shellcheck shell=bash

TRELK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Parallel build and test jobs: all cores, unless TRELK_JOBS is set already (a shared machine).
TRELK_JOBS="${TRELK_JOBS:-$(nproc 2>/dev/null || echo 4)}"

# Debian packages the build needs. The compilers, CMake, GoogleTest and Google Benchmark
# are on every development machine; the numerical libraries may not be.
TRELK_PACKAGES=(libopenblas-dev liblapack-dev libsuitesparse-dev libfftw3-dev)
# What only the tests use: giflib's and libtiff's tools decode the pictures independently;
# Debian's python3 with numpy, scipy, mpmath and sympy runs the reference scripts of scripts/.
TRELK_TEST_PACKAGES=(giflib-tools libtiff-tools python3-numpy python3-scipy python3-mpmath python3-sympy)

trelk_ensure_packages() {
  local missing=()
  local pkg
  for pkg in "${TRELK_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo="sudo"
    else
      echo "Error: packages ${missing[*]} are missing and this user cannot install them." >&2
      return 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q || return 1
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" || return 1
}

# trelk_build <build-dir> [--target TARGET] [extra cmake arguments...]
# Builds everything, or with --target only that target and what it needs.
trelk_build() {
  local dir="$1"
  shift
  local target=()
  if [ "${1:-}" = "--target" ]; then
    target=(--target "$2")
    shift 2
  fi
  cmake -S "$TRELK_ROOT" -B "$dir" "$@" || return 1
  cmake --build "$dir" --parallel "$TRELK_JOBS" "${target[@]}" || return 1
}
