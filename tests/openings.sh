#!/usr/bin/env bash
# Lists each source file and header that does not open with a comment on
# what it holds. Exits 1 when there is one. Run from the project's root.
set -u
. "$(dirname "$0")/lib/files.sh"
sources=$(project_files '*.cc' '*.h') || exit 1
status=0
while IFS= read -r file; do
  if ! head -1 "$file" | grep -q '^// [^ ]'; then
    echo "$file does not open with a comment"
    status=1
  fi
done <<<"$sources"
exit $status
