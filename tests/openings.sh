#!/usr/bin/env bash
# Lists each source file and header that does not open with a comment on
# what it holds. Exits 1 when there is one. Run from the project's root.
set -u
status=0
while IFS= read -r file; do
  if ! head -1 "$file" | grep -q '^// [^ ]'; then
    echo "$file does not open with a comment"
    status=1
  fi
done < <(git ls-files '*.cc' '*.h')
exit $status
