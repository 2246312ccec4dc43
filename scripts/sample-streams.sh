#!/usr/bin/env bash
# sample-streams.sh BINDIR OUTDIR: what each program of BINDIR makes of each
# bundled sample, one file a run (standard output) and one beside it
# (standard error and the exit status), so that two builds can be compared
# byte for byte. kvps' creation date, the one line that changes from run to
# run, is written as a mark.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
bin=$1
out=$2
mkdir -p "$out"

# run NAME PROGRAM ARGUMENTS...
run() {
  local name=$1 status=0
  shift
  "$bin/$1" "${@:2}" > "$out/$name" 2> "$out/$name.err" || status=$?
  echo "status $status" >> "$out/$name.err"
}

for plot in examples/*.plt; do
  name=$(basename "$plot" .plt)
  run "$name.hpgl" kvdp -f "$plot" -v 9
done
for pic in examples/*.pic; do
  name=$(basename "$pic" .pic)
  run "$name.ps" kvps -f "$pic"
  sed -i 's/^%%CreationDate: .*/%%CreationDate: <date>/' "$out/$name.ps"
  for n in 2 3 4; do
    run "$name-$n.pcl" kvpjet -n "$n" -f "$pic" -t "$out"
    run "$name-$n-dots.ppm" kvpjettoppm "$out/$name-$n.pcl"
    run "$name-$n-cells.ppm" kvpjettoppm -cells -n "$n" "$out/$name-$n.pcl"
  done
  run "$name.ppm" kvpictopnm -f "$pic"
  run "$name-1000.ppm" kvpictopnm -f "$pic" -maxval 1000 -plain
  run "$name-again.pic" pnmtokvpic "$out/$name.ppm"
done
for image in examples/*.pbm examples/*.ppm; do
  name=$(basename "$image")
  run "$name.pic" pnmtokvpic "$image"
  run "$name-float.pic" pnmtokvpic -float "$image"
done
