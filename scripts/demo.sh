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

# kvpjet: the sample pictures to PCL; a PNG of the dots of the single-block
# one (pjtoppm refuses the one-plane command that ends a block).
"$bin/kvpjet" -f examples/jet-ball.pic > "$out/jet-ball.pcl"
head -c -6 "$out/jet-ball.pcl" | pjtoppm | pnmtopng > "$out/jet-ball.png"
echo "kvpjet: examples/jet-ball.pic -> $out/jet-ball.pcl, dots $out/jet-ball.png"
"$bin/kvpjet" -n 3 -f examples/jet-wide.pic > "$out/jet-wide.pcl"
echo "kvpjet: examples/jet-wide.pic -> $out/jet-wide.pcl (three strips)"

for pic in examples/*.pic; do
  name=$(basename "$pic" .pic)
  "$bin/kvps" -f "$pic" > "$out/$name.ps"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r50 -sOutputFile="$out/$name-ps.png" "$out/$name.ps"
  echo "kvps: $pic -> $out/$name.ps, preview $out/$name-ps.png"
done

# kvcfg: a scripted first configuration beside a copy of the program,
# choosing the second display and then Exit.
cp "$bin/kvcfg" "$out/kvcfg"
rm -f "$out/kelvane.cfg"
status=0
printf '\n2\n\n0\n1\n' | "$out/kvcfg" -v 3.1 > "$out/kvcfg-dialogue.txt" || status=$?
echo "kvcfg: first configuration (status $status), dialogue $out/kvcfg-dialogue.txt, file $out/kelvane.cfg:"
sed 's/^/    /' "$out/kelvane.cfg"
