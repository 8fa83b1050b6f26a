#!/usr/bin/env bash
# Makes the SoftHSM demo token in <dir> (PIN 1234) unless a complete one is there already.
#
#   demo-token.sh <dir>
#
# The fixture writes <dir>/fixture.json last, by a rename, and removes it when it starts: a
# token whose making was interrupted has none and is made again.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 <dir>" >&2
  exit 2
fi
dir=$1
if [ -f "$dir/fixture.json" ]; then
  exit 0
fi
echo "demo-token: making the SoftHSM demo token in $dir"
bash "$(dirname "$0")/../tests/fixtures/softhsm_fixture.sh" "$dir" >/dev/null
