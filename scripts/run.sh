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
if [ -z "${SOFTHSM2_CONF:-}" ]; then
  bash scripts/demo-token.sh build/demo-token
  export SOFTHSM2_CONF="$PWD/build/demo-token/softhsm2.conf"
fi

echo "Inkwarden: wss://127.0.0.1:3857 (development CA: build/certs/dev-ca.pem, demo PIN 1234)"
# The window needs an X display; without one the program runs on a virtual display, where its
# window is not seen but the signing server serves pages all the same.
if [ -z "${DISPLAY:-}" ]; then
  echo "Inkwarden: no display (DISPLAY is not set): the window opens on a virtual display (Xvfb)"
  exec xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" build/inkwarden "$@"
fi
exec build/inkwarden "$@"
