#!/usr/bin/env bash
# Makes the PC/SC service (pcscd) available unless it is already. On a machine run by systemd
# the system's own socket unit is started (pcscd then starts on the first connection); elsewhere
# pcscd is started by hand. Both need root or sudo.
#
#   start-services.sh run|test
#
# run: when pcscd cannot be started the reason is printed and the script still succeeds (the
# agent checks PC/SC itself and explains what is missing); test: the script fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/privilege.sh
source "$here/lib/privilege.sh"

case ${1:-} in
  run | test) mode=$1 ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

socket=/run/pcscd/pcscd.comm

systemd_runs() { [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; }

pcscd_available() {
  [ -S "$socket" ] || return 1
  pgrep -x pcscd >/dev/null 2>&1 && return 0
  systemd_runs && systemctl is-active --quiet pcscd.socket
}

start_pcscd() {
  if systemd_runs; then
    as_root systemctl start pcscd.socket
  else
    as_root mkdir -p /run/pcscd && as_root pcscd
  fi
}

if pcscd_available; then
  exit 0
fi
if start_pcscd; then
  for _ in $(seq 50); do
    pcscd_available && exit 0
    sleep 0.1
  done
  reason="its socket $socket did not appear"
else
  reason="starting it failed"
fi
if [ "$mode" = test ]; then
  echo "start-services: pcscd is not available: $reason" >&2
  exit 1
fi
echo "start-services: pcscd is not available ($reason); the program starts all the same and" \
  "reports that the smart-card service is missing" >&2
