#!/usr/bin/env bash
# Installs the Debian packages that running (run) or running and testing (test) needs; the lists
# are packages/run.txt and packages/test.txt. Installs only what is missing, after apt-get
# update; needs root or sudo then. Safe to run again.
#
#   install-deps.sh run|test
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/privilege.sh
source "$here/lib/privilege.sh"

case ${1:-} in
  run) sets=(run) ;;
  test) sets=(run test) ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

# The names of one list: comments and blanks dropped.
list_packages() { sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$here/packages/$1.txt"; }

missing=()
for set in "${sets[@]}"; do
  while read -r package; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$package")
  done < <(list_packages "$set")
done

# Node.js and npm for the embedded fonts' package and the browser tests: Debian's, unless the
# machine has the commands already (a Node.js from elsewhere brings its own npm and conflicts
# with Debian's npm package).
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]} == 0)); then
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
apt_get() { as_root env DEBIAN_FRONTEND=noninteractive apt-get -q "$@"; }
apt_get update
apt_get install -y --no-install-recommends "${missing[@]}"
