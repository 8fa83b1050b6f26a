#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 in build-fuzz/ and runs each for a bounded time
# (FUZZ_SECONDS, 30 by default) on a temporary copy of its seed corpus. A crash, a sanitizer
# report or a broken property fails the run; the input that caused it is kept in
# build-fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-30}"
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DBUILD_TESTING=OFF \
  -DINKWARDEN_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzz_targets

corpus_root="$(mktemp -d)"
trap 'rm -rf "$corpus_root"' EXIT
for corpus in fuzz/corpus/*/; do
  target="$(basename "$corpus")"
  cp -r "$corpus" "$corpus_root/$target"
  artifacts="build-fuzz/artifacts/$target"
  mkdir -p "$artifacts"
  echo "fuzz: $target for ${seconds}s"
  "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus_root/$target" 2>"$corpus_root/$target.log" || {
    tail -n 60 "$corpus_root/$target.log" >&2
    echo "fuzz: $target failed; the input is in $artifacts/" >&2
    exit 1
  }
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$corpus_root/$target.log" || true
done
