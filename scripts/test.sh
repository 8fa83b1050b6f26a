#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: packages (root or sudo), the PC/SC
# service, the build, the browser test's npm packages, then ctest. CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL bound the parallel jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test
bash scripts/start-services.sh test
bash scripts/fetch-fonts.sh

cmake -S . -B build -G Ninja -DBUILD_TESTING=ON -DINKWARDEN_BENCH=ON
cmake --build build

(cd tests/e2e && npm install --no-audit --no-fund --silent)

ctest --test-dir build --output-on-failure --timeout 900 -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
