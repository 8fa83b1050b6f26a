#!/usr/bin/env bash
# The top CMakeLists.txt stops a configuration whose build folder is the source folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/scripts/check.sh
source "$(dirname "$0")/check.sh"

# The refusal comes before anything else is read, so the top file alone shows it.
mkdir "$work/source"
cp "$top/CMakeLists.txt" "$work/source/"
ln -s "$work/source" "$work/same"

# refused <cmake arguments...>: the configuration fails and says why.
refused() {
  ! cmake "$@" >"$work/out" 2>&1 && grep -q "not in its source folder" "$work/out"
}

check "a build in the source folder is refused" refused -S "$work/source" -B "$work/source"
check "a build folder that reaches the source folder by a link is refused" \
  refused -S "$work/source" -B "$work/same"
finish
