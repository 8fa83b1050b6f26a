#!/usr/bin/env bash
# Fetches the Mulish TrueType files that the build embeds: the npm package pinned in
# assets/fonts/npm/package-lock.json. Does nothing when the pinned version is in place.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
npm_dir="$root/assets/fonts/npm"
package=@expo-google-fonts/mulish
package_dir="$npm_dir/node_modules/$package"
font_files=(400Regular/Mulish_400Regular.ttf 500Medium/Mulish_500Medium.ttf 700Bold/Mulish_700Bold.ttf)

pinned_version() {
  node -p "require(process.argv[1]).dependencies[process.argv[2]]" "$npm_dir/package.json" "$package"
}

in_place() {
  [ -f "$package_dir/package.json" ] || return 1
  [ "$(node -p "require(process.argv[1]).version" "$package_dir/package.json")" = "$(pinned_version)" ] ||
    return 1
  local file
  for file in "${font_files[@]}"; do
    [ -f "$package_dir/$file" ] || return 1
  done
}

if ! in_place; then
  (cd "$npm_dir" && npm ci --no-audit --no-fund --ignore-scripts)
  in_place || { echo "fetch-fonts: $package is incomplete after npm ci" >&2; exit 1; }
fi

for style in Regular Medium Bold; do
  if [ ! -f "/usr/share/fonts/truetype/manrope/Manrope-$style.ttf" ]; then
    echo "fetch-fonts: Manrope-$style.ttf is missing: install the Debian package fonts-manrope" >&2
    exit 1
  fi
done
