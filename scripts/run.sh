#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs Inkwarden: packages (root or sudo), the PC/SC
# service, the build, then the program with any arguments given. Without installed drivers and
# host certificate it uses a SoftHSM demo token (PIN 1234) and a development TLS certificate.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
bash scripts/start-services.sh run
bash scripts/fetch-fonts.sh

# A first configuration leaves the tests and benchmarks out (their packages are the test set's);
# a build folder that scripts/test.sh configured keeps them.
if [ -f build/CMakeCache.txt ]; then
  cmake -S . -B build
else
  cmake -S . -B build -G Ninja -DBUILD_TESTING=OFF -DINKWARDEN_BENCH=OFF
fi
cmake --build build --target inkwarden

host_name=$(sed -n 's/^INKWARDEN_TLS_HOST_NAME:STRING=//p' build/CMakeCache.txt)
bash scripts/make-dev-cert.sh build/certs "$host_name"

# SoftHSM as the driver when build/lib holds none.
if [ -z "$(ls -A build/lib 2>/dev/null)" ]; then
  mkdir -p build/lib
  ln -sfn /usr/lib/softhsm/libsofthsm2.so build/lib/libsofthsm2.so
fi
# The demo token, when SoftHSM is among the drivers and no SoftHSM configuration is given.
demo_token=""
if [ -n "$(find build/lib -maxdepth 1 -name '*softhsm*')" ] && [ -z "${SOFTHSM2_CONF:-}" ]; then
  bash scripts/demo-token.sh build/demo-token
  export SOFTHSM2_CONF="$PWD/build/demo-token/softhsm2.conf"
  demo_token=", demo token PIN 1234"
fi

echo "Inkwarden: starting build/inkwarden (development CA: build/certs/dev-ca.pem$demo_token)"
exec bash scripts/start.sh build/inkwarden "$@"
