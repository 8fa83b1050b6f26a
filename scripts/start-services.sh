#!/usr/bin/env bash
# Starts the services the program and its tests talk to, when they are not running yet.
set -euo pipefail
if ! pgrep -x pcscd >/dev/null 2>&1; then
  mkdir -p /run/pcscd
  pcscd
  for _ in $(seq 50); do
    [ -S /run/pcscd/pcscd.comm ] && break
    sleep 0.1
  done
fi
