#!/usr/bin/env bash
# Lists the circles of modules that include each other's headers: a module
# is a source file with the header of the same name beside it (dos.cc and
# dos.h), and a circle is a chain of modules, each with a file that includes
# the next one's header, back to the first (a -> b -> a, a -> b -> c -> a).
# Exits 1 when there is one. Run from the project's root.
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
# A walk from each module along its includes; meeting a module that is on
# the walk's own path again closes a circle, of two modules or more.
declare -A next     # module -> the modules whose headers it includes
for key in "${!includes[@]}"; do
  read -r a b <<<"$key"
  next[$a]+="$b "
done
declare -A state    # module -> 1 while on the path, 2 once walked
path=()
status=0
walk() {
  local module=$1 other i
  state[$module]=1
  path+=("$module")
  for other in $(tr ' ' '\n' <<<"${next[$module]:-}" | sort); do
    if [ "${state[$other]:-0}" = 1 ]; then
      for ((i = 0; i < ${#path[@]}; i++)); do
        [ "${path[$i]}" = "$other" ] && break
      done
      echo "a circle of includes: $(printf '%s -> ' "${path[@]:$i}")$other"
      status=1
    elif [ "${state[$other]:-0}" = 0 ]; then
      walk "$other"
    fi
  done
  unset 'path[-1]'
  state[$module]=2
}
for module in $(printf '%s\n' "${!next[@]}" | sort); do
  [ "${state[$module]:-0}" = 0 ] && walk "$module"
done
exit $status
