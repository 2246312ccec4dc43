#!/usr/bin/env bash
# kvdp on a plot of a million drawing lines: lines per second, and write
# calls per instruction group against the floor of one.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/bin}
lines=${LINES_COUNT:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "making a plot of $lines drawing lines..." >&2
python3 - "$work/big.plt" "$lines" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
kinds = ["m {a:.3f} {b:.3f}", "n {a:.3f} {b:.3f}", "l {a:.3f} {b:.3f} {b:.3f} {a:.3f}",
         "c {a:.3f} {b:.3f} 2.5", "a {a:.3f} {b:.3f} {b:.3f} {a:.3f} 90", "p {a:.3f} {b:.3f}"]
with open(path, "w") as f:
    f.write("# benchmark plot\nw 100 80 10 15\ns 50 40\n")
    for i in range(n):
        a, b = (i % 9000) / 100.0 - 45, (i % 7000) / 100.0 - 35
        f.write(kinds[i % len(kinds)].format(a=a, b=b) + "\n")
PY

echo "timing kvdp on it..." >&2
start=$(date +%s.%N)
"$bin/kvdp" -f "$work/big.plt" > "$work/out.hpgl"
end=$(date +%s.%N)

# Groups: the set-up, one per command line that writes (w, s and every
# drawing line), and the finishing.
groups=$((lines + 2 + 2))
echo "counting its write calls under strace (about two minutes for a million lines)..." >&2
writes=$(strace -f -c -e trace=write -o "$work/strace.txt" "$bin/kvdp" -f "$work/big.plt" > /dev/null 2>&1;
         awk '$NF == "write" { print $4 }' "$work/strace.txt")

awk -v n="$lines" -v t0="$start" -v t1="$end" -v bytes="$(stat -c %s "$work/out.hpgl")" \
    -v w="$writes" -v g="$groups" 'BEGIN {
  t = t1 - t0
  printf "kvdp: %d drawing lines in %.3f s: %.0f lines/s, %d bytes of HP-GL\n", n, t, n / t, bytes
  printf "write calls: %d for %d instruction groups: %.3f per group (floor 1.000, ratio %.3f)\n", w, g, w / g, w / g
}'
