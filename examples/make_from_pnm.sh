#!/usr/bin/env bash
# Writes the sample pictures that come from PNM sources: for each
# examples/NAME.pbm, .pgm or .ppm, examples/NAME.pic, with pnmtokvpic from
# BINDIR (default build/bin). Drawings of a few flat colours are simpler to
# keep as PNM text than as a script.
#
#     examples/make_from_pnm.sh [BINDIR]
set -euo pipefail
cd "$(dirname "$0")"
bin=${1:-../build/bin}
for source in *.pbm *.pgm *.ppm; do
  [ -e "$source" ] || continue
  "$bin/pnmtokvpic" "$source" > "${source%.*}.pic"
  echo "$source -> ${source%.*}.pic"
done
