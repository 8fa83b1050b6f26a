#!/usr/bin/env bash
# Starts the program and says that it runs only once its signing server serves pages. A start
# that fails (no display server, the port taken, a missing host certificate) ends the command
# with the program's own messages and a non-zero status; otherwise the command lasts as long as
# the program and ends with its status. Without a display (DISPLAY not set) the program runs on
# a virtual display (Xvfb) of its own.
#
#   start.sh <program> [options]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 <program> [options]" >&2
  exit 2
fi
program_file=$1
shift

# The program writes its messages (standard error included) into the first usable of these log
# files; what it appends during this start tells whether the start succeeded.
logs=("$HOME/Library/Logs/Zvr eTrellis Zuvo Vozod/app_trace.log"
  "$HOME/Library/Application Support/Zvr eTrellis Zuvo Vozod/logs/app_trace.log"
  "${TMPDIR:-/tmp}/zvr-etrellis-imza-araci-logs/app_trace.log")
declare -A log_start
for log in "${logs[@]}"; do log_start[$log]=$(stat -c %s "$log" 2>/dev/null || echo 0); done
# What the program has written to its log since it was started here.
new_log() {
  local log
  for log in "${logs[@]}"; do
    [ -f "$log" ] && tail -c +$((log_start[$log] + 1)) "$log"
  done
  return 0
}
# The log file this start writes.
log_in_use() {
  local log
  for log in "${logs[@]}"; do
    if [ "$(stat -c %s "$log" 2>/dev/null || echo 0)" -gt "${log_start[$log]}" ]; then
      echo "$log"
      return
    fi
  done
  echo "${logs[0]}"
}
# Whether the program itself listens on 127.0.0.1:3857: the log is shared with any other start
# of it, so a line there may be another program's.
serves_port() {
  local inode
  inode=$(awk '$2 == "0100007F:0F11" && $4 == "0A" { print $10; exit }' /proc/net/tcp)
  [ -n "$inode" ] && [ "$inode" != 0 ] &&
    find "/proc/$program/fd" -lname "socket:\[$inode\]" 2>/dev/null | grep -q .
}
# The program's own messages of a failed start.
show_failure() {
  new_log | grep -E 'HATA|\[GRAFİK\]|\[PENCERE\]|^[0-9T:.Z-]+ +ERROR ' >&2 || true
  echo "Inkwarden: $1 (its log: $(log_in_use))" >&2
}

work=""
xvfb=""
program=""
# Ends everything this command started, whatever each step returns (a program ended by the
# signal makes `wait` fail): the latest first, so the program ends while its display still
# answers. The jobs also hold a process whose id was not yet taken when the signal came.
# shellcheck disable=SC2317 # called by the trap
end_all() {
  set +e
  local started index
  read -r -d '' -a started <<<"$(jobs -p)"
  for ((index = ${#started[@]} - 1; index >= 0; index--)); do
    kill -TERM "${started[index]}" 2>/dev/null
    wait "${started[index]}" 2>/dev/null
  done
  [ -z "$work" ] || rm -rf "$work"
}
trap end_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
work=$(mktemp -d)

# The window needs an X display; without one it opens on a virtual display (Xvfb) of its own.
if [ -z "${DISPLAY:-}" ]; then
  echo "Inkwarden: no display (DISPLAY is not set): the window opens on a virtual display" \
    "(Xvfb) where nobody can see it, so its PIN dialog cannot be answered: pages must send the" \
    "PIN with each sign request. Run this command in a desktop session to use the window."
  Xvfb -displayfd 3 -screen 0 1280x1024x24 +extension GLX -nolisten tcp \
    3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  for _ in $(seq 200); do
    grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; then
    cat "$work/xvfb.log" >&2
    echo "Inkwarden: the virtual display (Xvfb) did not start" >&2
    exit 1
  fi
  DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY
fi

"$program_file" "$@" &
program=$!
# It runs once its server has bound the port; an end before that is a failed start.
until new_log | grep -q '\[WSS\] Port 3857 başarıyla bağlandı' && serves_port; do
  if ! kill -0 "$program" 2>/dev/null; then
    status=0
    wait "$program" || status=$?
    # The hand-over line comes from its main thread, whose id is the program's process id.
    if [ "$status" = 0 ] &&
      new_log | grep -q "ThreadId($program) .*başka bir örneği zaten çalışıyor"; then
      program=""
      echo "Inkwarden already runs for this user; its window was brought forward."
      exit 0
    fi
    program=""
    show_failure "the program ended before it served pages (exit status $status)"
    exit $((status == 0 ? 1 : status))
  fi
  if new_log | grep -q '\[WSS\]\[KRİTİK HATA\]'; then
    show_failure "the signing server did not start; the program is ended"
    exit 1
  fi
  sleep 0.2
done
echo "Inkwarden runs: wss://127.0.0.1:3857 (its log: $(log_in_use)). Ctrl+C ends it."
status=0
wait "$program" || status=$?
program=""
exit "$status"
