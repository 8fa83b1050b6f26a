#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: packages, services, build, ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/start-services.sh

cmake -S . -B build -G Ninja
cmake --build build

if [ -f tests/e2e/package.json ]; then
  (cd tests/e2e && npm install --no-audit --no-fund --silent)
fi

ctest --test-dir build --output-on-failure --timeout 900 -j "$(nproc)"
