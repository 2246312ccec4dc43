#!/usr/bin/env bash
# Sets up, builds, and runs the programs on the bundled samples; the device
# streams and their previews land in demo-out/.
set -euo pipefail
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
