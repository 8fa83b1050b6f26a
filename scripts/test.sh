#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: packages (root or sudo), the PC/SC
# service, the build, the browser test's npm packages, then ctest, then the fuzz targets for a
# bounded time when clang 16 is present. CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL bound
# the parallel jobs (default: one per processor); FUZZ_SECONDS the time of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test
bash scripts/start-services.sh test
bash scripts/fetch-fonts.sh

cmake -S . -B build -G Ninja -DBUILD_TESTING=ON -DINKWARDEN_BENCH=ON
cmake --build build

(cd tests/e2e && npm install --no-audit --no-fund --silent)

# The load tests hold about a thousand sockets in one process, more than the 1024 open files a
# Debian user session allows by default: the soft limit is raised to the hard one.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

ctest --test-dir build --output-on-failure --timeout 900 -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# The readers of outside input under libFuzzer with the address and undefined-behaviour
# sanitizers (build-fuzz/); a crash fails the run.
if command -v clang++-16 >/dev/null; then
  bash scripts/fuzz.sh
fi
