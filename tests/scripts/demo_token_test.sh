#!/usr/bin/env bash
# scripts/demo-token.sh: a making of the demo token that is killed midway leaves no completion
# marker, so the next run makes the token again and the worker lists its certificates; a
# complete token is kept.
#
#   demo_token_test.sh <inkwarden executable>
set -euo pipefail
[ $# -eq 1 ] || {
  echo "usage: $0 <inkwarden executable>" >&2
  exit 2
}
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
work=$(mktemp -d)
maker=""
cleanup() {
  [ -z "$maker" ] || kill -KILL -- "-$maker" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
demo=$work/demo-token
# shellcheck source=tests/scripts/check.sh
source "$(dirname "$0")/check.sh"

# The worker as the agent starts it: the executable with SoftHSM in lib/ beside it.
mkdir -p "$work/agent/lib" "$work/home"
cp "$1" "$work/agent/inkwarden"
ln -s /usr/lib/softhsm/libsofthsm2.so "$work/agent/lib/libsofthsm2.so"
certificate_count() {
  echo '{"op":"list_certificates"}' |
    HOME=$work/home SOFTHSM2_CONF=$demo/softhsm2.conf timeout 60 "$work/agent/inkwarden" \
      --pkcs11-worker 2>/dev/null |
    python3 -c 'import json, sys
response = json.loads(sys.stdin.readline())
print(len(response["data"] or []) if response.get("result") == "certificates" else -1)'
}

# Interrupted: pkcs11-tool, which writes the certificates after the keys, never returns; the
# making is killed once the tokens hold keys.
mkdir -p "$work/stall"
printf '#!/bin/sh\ntouch "%s/stalled"\nexec sleep 600\n' "$work" >"$work/stall/pkcs11-tool"
chmod +x "$work/stall/pkcs11-tool"
PATH=$work/stall:$PATH setsid bash "$scripts/demo-token.sh" "$demo" >/dev/null &
maker=$!
for _ in $(seq 600); do
  [ -e "$work/stalled" ] && break
  sleep 0.1
done
kill -KILL -- "-$maker"
wait "$maker" 2>/dev/null || true
maker=""
check "the making stalled at the certificates" test -e "$work/stalled"
check "the interrupted making left a SoftHSM configuration" test -f "$demo/softhsm2.conf"
check "the interrupted making left no completion marker" test ! -e "$demo/fixture.json"
check "the half-made token lists no certificate" [ "$(certificate_count)" = 0 ]

bash "$scripts/demo-token.sh" "$demo" >/dev/null
check "the next run completed the token" test -f "$demo/fixture.json"
check "the worker lists both signing certificates" [ "$(certificate_count)" = 2 ]

marker_before=$(stat -c %Y.%i "$demo/fixture.json")
output=$(bash "$scripts/demo-token.sh" "$demo")
check "a complete token is kept" [ "$(stat -c %Y.%i "$demo/fixture.json")" = "$marker_before" ]
check "keeping it says nothing" [ -z "$output" ]
check "the kept token still lists both certificates" [ "$(certificate_count)" = 2 ]

finish
