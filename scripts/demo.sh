#!/usr/bin/env bash
# Sets up, builds, and runs the programs on the bundled samples; the device
# streams and their previews land in demo-out/.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
scripts/setup.sh
bin=build/bin
out=demo-out
mkdir -p "$out"

# The programs and all that cmake --install puts beside them, without the
# tests, and quietly: the log is shown when the build fails.
if ! { cmake -S . -B build && cmake --build build -j "${KV_JOBS:-$(nproc)}" --target installable; } \
    > "$out/build.log" 2>&1; then
  cat "$out/build.log"
  exit 1
fi
echo "built the programs into $bin/, with their manual pages and the disks (log: $out/build.log)"

for plot in examples/*.plt; do
  name=$(basename "$plot" .plt)
  "$bin/kvdp" -f "$plot" > "$out/$name.hpgl"
  hp2xx -q -m png -f "$out/$name.png" "$out/$name.hpgl"
  echo "kvdp: $plot -> $out/$name.hpgl, preview $out/$name.png"
  "$bin/kvplottops" -f "$plot" > "$out/$name-plot.ps"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r50 -sOutputFile="$out/$name-plot.png" "$out/$name-plot.ps"
  echo "kvplottops: $plot -> $out/$name-plot.ps, preview $out/$name-plot.png"
done

# kvpjet: the sample pictures to PCL, and kvpjettoppm's pictures of their
# dots (the wide one's three strips side by side, the picture whole) and of
# their cells, one pixel a cell.
for name in jet-ball jet-wide; do
  "$bin/kvpjet" -n 3 -f "examples/$name.pic" > "$out/$name.pcl"
  "$bin/kvpjettoppm" "$out/$name.pcl" | pnmtopng > "$out/$name.png"
  "$bin/kvpjettoppm" -cells "$out/$name.pcl" | pnmtopng > "$out/$name-cells.png"
  echo "kvpjet: examples/$name.pic -> $out/$name.pcl, dots $out/$name.png, cells $out/$name-cells.png"
done

for pic in examples/*.pic; do
  name=$(basename "$pic" .pic)
  "$bin/kvps" -f "$pic" > "$out/$name.ps"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE=letter -dFIXEDMEDIA -sDEVICE=pnggray -r50 -sOutputFile="$out/$name-ps.png" "$out/$name.ps"
  echo "kvps: $pic -> $out/$name.ps, preview $out/$name-ps.png"
  # The picture itself, colours and all, beside its printed forms.
  "$bin/kvpictopnm" -f "$pic" | pnmtopng > "$out/$name-pnm.png"
  echo "kvpictopnm: $pic -> $out/$name-pnm.png (through pnmtopng)"
done

# pnmtokvpic: the samples drawn as PNM make their pictures again.
for source in examples/*.pbm examples/*.pgm examples/*.ppm; do
  name=$(basename "${source%.*}")
  "$bin/pnmtokvpic" "$source" > "$out/$name.pic"
  same=$(cmp -s "$out/$name.pic" "examples/$name.pic" && echo "the same as" || echo "DIFFERENT from")
  echo "pnmtokvpic: $source -> $out/$name.pic, $same examples/$name.pic"
done

# kvcfg: a scripted first configuration beside a copy of the program,
# choosing the second display and then Exit.
cp "$bin/kvcfg" "$out/kvcfg"
rm -f "$out/kelvane.cfg"
status=0
printf '\n2\n\n0\n1\n' | "$out/kvcfg" -v 3.1 > "$out/kvcfg-dialogue.txt" || status=$?
echo "kvcfg: first configuration (status $status), dialogue $out/kvcfg-dialogue.txt, file $out/kelvane.cfg:"
sed 's/^/    /' "$out/kelvane.cfg"
