#!/usr/bin/env bash
# Sets up, builds, and runs the programs on the bundled samples; the device
# streams and their previews land in demo-out/.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
bin=build/bin
out=demo-out
mkdir -p "$out"

for plot in examples/*.plt; do
  name=$(basename "$plot" .plt)
  "$bin/kvdp" -f "$plot" > "$out/$name.hpgl"
  hp2xx -q -m png -f "$out/$name.png" "$out/$name.hpgl"
  echo "kvdp: $plot -> $out/$name.hpgl, preview $out/$name.png"
done

for pic in examples/*.pic; do
  name=$(basename "$pic" .pic)
  "$bin/kvps" -f "$pic" > "$out/$name.ps"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r50 -sOutputFile="$out/$name.png" "$out/$name.ps"
  echo "kvps: $pic -> $out/$name.ps, preview $out/$name.png"
done
