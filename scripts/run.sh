#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs Inkwarden. Without installed drivers and host
# certificate it uses a SoftHSM demo token (PIN 1234) and a development TLS certificate.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/start-services.sh

cmake -S . -B build -G Ninja
cmake --build build --target inkwarden

host_name=$(sed -n 's/^INKWARDEN_TLS_HOST_NAME:STRING=//p' build/CMakeCache.txt)
if [ ! -f "build/certs/${host_name}.pem" ]; then
  bash scripts/make-dev-cert.sh build/certs "$host_name"
fi
if [ ! -d build/lib ]; then
  mkdir -p build/lib
  ln -sf /usr/lib/softhsm/libsofthsm2.so build/lib/libsofthsm2.so
fi
if [ -z "${SOFTHSM2_CONF:-}" ]; then
  if [ ! -f build/demo-token/softhsm2.conf ]; then
    bash tests/fixtures/softhsm_fixture.sh build/demo-token >/dev/null
  fi
  export SOFTHSM2_CONF="$PWD/build/demo-token/softhsm2.conf"
fi
echo "Inkwarden: wss://127.0.0.1:3857 (development CA: build/certs/dev-ca.pem, demo PIN 1234)"
exec build/inkwarden "$@"
