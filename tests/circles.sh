#!/usr/bin/env bash
# Lists each pair of modules that include each other's headers: a module is
# a source file with the header of the same name beside it (dos.cc and
# dos.h), and a pair is a circle when a file of one includes the other's
# header while a file of the other includes the first's. Exits 1 when there
# is one. Run from the project's root.
set -u
. "$(dirname "$0")/lib/files.sh"
all=$(project_files) || exit 1
declare -A includes # "module other" -> 1: some file of module includes other's header
declare -A modules  # module -> 1: it has a source file and a header
while IFS= read -r source; do
  [ -e "${source%.cc}.h" ] && modules["${source%.cc}"]=1
done < <(grep -E '\.cc$' <<<"$all")
while IFS= read -r file; do
  module=${file%.*}
  while IFS= read -r inc; do
    [ -n "$inc" ] || continue
    dir=$(dirname "$file")
    # A bare name is the header beside the file, else the one in the tree.
    if [ -e "$dir/$inc" ]; then
      header="$dir/$inc"
    else
      header=$(grep -E "(^|/)$(basename "$inc")\$" <<<"$all" | head -1)
    fi
    [ -n "$header" ] || continue
    other=${header%.*}
    [ "$other" != "$module" ] && [ -n "${modules[$module]:-}" ] && [ -n "${modules[$other]:-}" ] &&
      includes["$module $other"]=1
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(grep -E '\.(cc|h)$' <<<"$all")
status=0
for key in "${!includes[@]}"; do
  read -r a b <<<"$key"
  if [[ "$a" < "$b" && -n "${includes["$b $a"]:-}" ]]; then
    echo "$a and $b include each other's headers"
    status=1
  fi
done
exit $status
