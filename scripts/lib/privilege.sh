# shellcheck shell=bash
# Sourced by the set-up scripts.

# as_root <command...>: runs the command as root: directly when the caller is root, through sudo
# otherwise; without sudo it fails with a message that says so.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "$(basename "$0"): this step needs root: run it as root, or install sudo and give" \
      "this user sudo rights ($*)" >&2
    return 1
  fi
}
