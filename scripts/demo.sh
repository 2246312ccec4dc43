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
done

# kvpjet: the sample pictures to PCL; a PNG of the dots of the single-block
# one (pjtoppm refuses the one-plane command that ends a block).
"$bin/kvpjet" -f examples/jet-ball.pic > "$out/jet-ball.pcl"
head -c -6 "$out/jet-ball.pcl" | pjtoppm | pnmtopng > "$out/jet-ball.png"
echo "kvpjet: examples/jet-ball.pic -> $out/jet-ball.pcl, dots $out/jet-ball.png"
"$bin/kvpjet" -n 3 -f examples/jet-wide.pic > "$out/jet-wide.pcl"
# The wide one prints as three strips: decode each and lay them side by side.
strips=()
for block in $(scripts/pcl-strips.py "$out/jet-wide.pcl" "$out/jet-wide-strip"); do
  pjtoppm < "$block" > "${block%.pcl}.ppm"
  strips+=("${block%.pcl}.ppm")
done
pnmcat -lr "${strips[@]}" | pnmtopng > "$out/jet-wide.png"
rm -f "$out"/jet-wide-strip-*
echo "kvpjet: examples/jet-wide.pic -> $out/jet-wide.pcl (${#strips[@]} strips), dots $out/jet-wide.png"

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
