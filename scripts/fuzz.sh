#!/usr/bin/env bash
# fuzz.sh SECONDS [TARGET...]: builds the libFuzzer targets with clang into
# build-fuzz and runs each for SECONDS (every target that has seeds in
# fuzz/corpus/ unless some are named), as many at once as there are cores
# (or KV_JOBS).
# Inputs found on the way collect in build-fuzz/corpus/<target>, the log in
# build-fuzz/logs/<target>.log; a finding (crash, sanitizer report, hang,
# leak) is kept as build-fuzz/findings/<target>-* and fails the run. Each
# target has a TMPDIR of its own, build-fuzz/tmp/<target>; anything left
# there once it has ended fails it too.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
scripts/build.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKV_FUZZ=ON -DKV_TESTS=OFF

if [ $# -gt 0 ]; then
  targets=("$@")
else
  # Every target that has seeds and is registered with kv_fuzz_target.
  targets=()
  for d in fuzz/corpus/*/; do
    t=$(basename "$d")
    if [ -x "build-fuzz/bin/$t" ]; then
      targets+=("$t")
    else
      echo "note: $t has seeds but no kv_fuzz_target; not run"
    fi
  done
fi
mkdir -p build-fuzz/findings build-fuzz/logs

run_target() {
  local t=$1 seconds=$2 extra=()
  case $t in
    picture_fuzz|kvpjet_fuzz) extra=(-max_len=16384) ;; # header and colour map take 3 KiB
  esac
  mkdir -p "build-fuzz/corpus/$t"
  rm -rf "build-fuzz/tmp/$t"
  mkdir -p "build-fuzz/tmp/$t"
  # Output and messages of the code under test go to /dev/null; libFuzzer
  # and the sanitizers keep their own stream.
  TMPDIR="$PWD/build-fuzz/tmp/$t" \
    "build-fuzz/bin/$t" -max_total_time="$seconds" -timeout=10 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$t-" "${extra[@]}" \
    "build-fuzz/corpus/$t" "fuzz/corpus/$t" > "build-fuzz/logs/$t.log" 2>&1
}
export -f run_target

failed=0
passed=0
printf '%s\n' "${targets[@]}" |
  xargs -P "${KV_JOBS:-$(nproc)}" -I{} bash -c 'run_target "$1" "$2" || echo "{}: failed"' _ {} "$seconds" \
  > build-fuzz/logs/summary.txt || true
for t in "${targets[@]}"; do
  log=build-fuzz/logs/$t.log
  line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  if grep -q "^$t: failed" build-fuzz/logs/summary.txt || compgen -G "build-fuzz/findings/$t-*" > /dev/null; then
    echo "FAIL $t (see $log)"
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5 | sed 's/^/  /'
    failed=$((failed + 1))
  elif [ -n "$(ls -A "build-fuzz/tmp/$t")" ]; then
    echo "FAIL $t left in its TMPDIR: $(ls -A "build-fuzz/tmp/$t" | head -5 | tr '\n' ' ')"
    failed=$((failed + 1))
  else
    echo "ok   $t: ${line:-no final line}"
    passed=$((passed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
