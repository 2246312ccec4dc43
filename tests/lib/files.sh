# The project's files as git lists them, for the checks on the sources;
# sourced by them. A listing that fails or comes back empty fails the
# check, so that no check passes on nothing.

# project_files PATHSPEC...: the tracked files, one a line.
project_files() {
  local list
  # A checkout of another user's (root testing a user's clone) is still
  # ours to list.
  if ! list=$(git -c safe.directory="$PWD" ls-files -- "$@" 2>&1) || [ -z "$list" ]; then
    echo "$0: cannot list the project's files with git: ${list:-none found}" >&2
    return 1
  fi
  printf '%s\n' "$list"
}
