#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the optimised build and
# once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -uo pipefail
source "$(dirname "$0")/scripts/common.sh"
cd "$TRELK_ROOT" || exit 1

trelk_ensure_packages || exit 1
trelk_ensure_packages "${TRELK_TEST_PACKAGES[@]}" ||
  echo "Warning: could not install ${TRELK_TEST_PACKAGES[*]}; the tests that need them are skipped."

status=0

echo "=== Release build and tests"
if trelk_build build -DCMAKE_BUILD_TYPE=Release; then
  (cd build && ctest --output-on-failure --parallel "$TRELK_JOBS") || status=1
else
  status=1
fi

echo "=== Sanitizer build and tests"
if trelk_build build-asan -DCMAKE_BUILD_TYPE=Debug -DTRELK_SANITIZE=ON -DTRELK_BUILD_BENCH=OFF \
     -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"; then
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  (cd build-asan && ctest --output-on-failure --parallel "$TRELK_JOBS") || status=1
else
  status=1
fi

if [ $status -eq 0 ]; then
  echo "=== All tests passed"
else
  echo "=== Tests FAILED"
fi
exit $status
