# shellcheck shell=bash
# Sourced by the script tests: `check <what> <command...>` prints ok or FAILED for one case;
# `finish` prints the count of failures and fails when there is one.
failures=0

check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok - $what"
  else
    echo "FAILED - $what"
    failures=$((failures + 1))
  fi
}

finish() {
  echo "$failures failed"
  [ "$failures" -eq 0 ]
}
