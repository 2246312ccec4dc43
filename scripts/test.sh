#!/usr/bin/env bash
# Sets up, builds and runs every test: once plainly, once under
# AddressSanitizer and UndefinedBehaviorSanitizer; then every fuzz target
# for a short while. KV_JOBS: the jobs of each step (default: the cores).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${KV_JOBS:-$(nproc)}

# A warning fails the build, as in the cross builds.
scripts/build.sh build -DCMAKE_CXX_FLAGS=-Werror
ctest --test-dir build -j "$jobs" --output-on-failure

scripts/build.sh build-sanitize -DKV_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0 ctest --test-dir build-sanitize -j "$jobs" --output-on-failure

# Each fuzz target for 20 seconds, side by side; any finding fails.
scripts/fuzz.sh 20
