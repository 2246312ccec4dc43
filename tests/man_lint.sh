#!/usr/bin/env bash
# man_lint.sh SOURCE-DIR: every manual page of the tree passes mandoc's lint
# and groff's warnings without a word, its NAME line names Kelvane, so that
# apropos kelvane finds it, and the sample files are named under FILES.
set -euo pipefail
cd "$1"
pages=$(git ls-files '*.[1-8]' 2>/dev/null || find . -name '*.[1-8]' -not -path './build*')
failed=0
count=0
for page in $pages; do
  count=$((count + 1))
  out=$( { mandoc -T lint -W warning "$page" 2>&1; groff -t -ww -z -man "$page" 2>&1; } || true)
  name=$(sed -n '/^\.SH NAME/{n;p;q}' "$page")
  case $name in
  *[Kk]elvane*) ;;
  *) out="${out:+$out
}NAME line without Kelvane: $name" ;;
  esac
  astray=$(awk '/^\.SH/ { section = $2 } /share\/doc\/kelvane\/examples/ && section != "FILES" { print section }' "$page")
  [ -z "$astray" ] || out="${out:+$out
}the sample files named under $astray, not FILES"
  if [ -n "$out" ]; then
    echo "FAIL $page"; echo "$out" | sed 's/^/  /'; failed=$((failed + 1))
  else
    echo "ok   $page"
  fi
done
[ "$count" -gt 0 ] || { echo "no manual pages found"; exit 1; }
echo "$((count - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
