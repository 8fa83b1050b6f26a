#!/usr/bin/env bash
# scripts/start.sh: the program is said to run only once it serves pages; a start that fails
# (the port taken, no display server) ends with the program's own message and a non-zero
# status, never with the line of a running program, and leaves no program behind. A second
# start while the program runs hands over to it, also on a busy machine; a command stopped at
# any moment of its start leaves nothing of it behind (program, virtual display, temporary
# folder).
#
#   start_test.sh <inkwarden executable> <TLS host name>
set -euo pipefail
[ $# -eq 2 ] || {
  echo "usage: $0 <inkwarden executable> <TLS host name>" >&2
  exit 2
}
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
work=$(mktemp -d)
holder=""
starter=""
busy=()
sessions=()
cleanup() {
  # shellcheck disable=SC2086 # one or two process ids
  [ -z "$starter" ] || kill -TERM $starter 2>/dev/null || true
  [ -z "$holder" ] || kill -KILL "$holder" 2>/dev/null || true
  for pid in "${busy[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for session in "${sessions[@]}"; do
    for pid in $(ps -o pid= -s "$session"); do kill -KILL "$pid" 2>/dev/null || true; done
  done
  wait 2>/dev/null || true
  pkill -KILL -f "^$work/agent/inkwarden" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/scripts/check.sh
source "$(dirname "$0")/check.sh"

# An installation of its own: the executable with its host certificate and no drivers beside it.
mkdir -p "$work/agent/lib" "$work/home" "$work/tmp"
cp "$1" "$work/agent/inkwarden"
bash "$scripts/make-dev-cert.sh" "$work/agent/certs" "$2"

# start [DISPLAY=<display>]: start.sh with its output in $work/out and $work/err.
start() {
  env -u DISPLAY "$@" HOME="$work/home" TMPDIR="$work/tmp" \
    timeout 120 bash "$scripts/start.sh" "$work/agent/inkwarden" >"$work/out" 2>"$work/err"
}
said_running() { grep -q '^Inkwarden runs' "$work/out"; }
no_program_left() { ! pgrep -f "^$work/agent/inkwarden" >/dev/null; }
port_answers() { (exec 3<>/dev/tcp/127.0.0.1/3857) 2>/dev/null; }
shows() { grep -qF "$1" "$work/err"; }
# The processes of a session that still run (a zombie has ended), on one line.
live_in_session() { ps -o pid=,stat=,args= -s "$1" | awk '$2 !~ /^Z/' | tr '\n' ' ' || true; }
no_temp_folder_in() { [ -z "$(find "$1" -maxdepth 1 -name 'tmp.*')" ]; }
# eventually <command...>: true once the command is, within 10 seconds.
eventually() {
  local _
  for _ in $(seq 100); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# Without a display: a virtual one, a plain word that nobody sees the window, and the line of a
# running program only when the port answers.
env -u DISPLAY HOME="$work/home" TMPDIR="$work/tmp" \
  bash "$scripts/start.sh" "$work/agent/inkwarden" >"$work/out" 2>"$work/err" &
starter=$!
for _ in $(seq 600); do
  said_running && break
  kill -0 "$starter" 2>/dev/null || break
  sleep 0.1
done
check "a start without a display says so and that pages must send their PIN" \
  grep -q 'virtual display.*nobody can see it.*must send the PIN' "$work/out"
check "the running line comes once the program serves" said_running
check "the port answers when the running line is there" port_answers

# A second start while it runs, with every processor busy: it hands over to the running program
# and says so, and the program's line of the hand-over is in the log each time.
for _ in $(seq "$(nproc)"); do
  (while :; do :; done) &
  busy+=($!)
  disown
done
handed_over=0
for _ in $(seq 5); do
  status=0
  start || status=$?
  if [ "$status" = 0 ] && grep -qx \
    "Inkwarden already runs for this user; its window was brought forward." "$work/out"; then
    handed_over=$((handed_over + 1))
  else
    echo "# second start: status $status"
    cat "$work/out" "$work/err"
  fi
done
for pid in "${busy[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
busy=()
check "a second start on a busy machine hands over each time (5 of 5)" test "$handed_over" = 5
trace="$work/home/Library/Logs/Zvr eTrellis Zuvo Vozod/app_trace.log"
handover_lines=$(grep -c \
  'Bu markanın başka bir örneği zaten çalışıyor; öne getirilip bu örnek kapatılıyor\.$' \
  "$trace" || true)
check "each second start's hand-over line is in the log (5)" test "$handover_lines" = 5
check "the second starts leave the first program running" kill -0 "$starter"

kill -TERM "$starter"
status=0
wait "$starter" || status=$?
starter=""
# The program's worker ends once the program has gone; a slow build takes a moment for it.
check "ending the command ends the program" eventually no_program_left
check "an ended command reports the signal" test "$status" -ne 0

# Two starts 0.2 s apart, three times: one program runs and its command says so and lasts; the
# other command never takes the running program's lines for its own, and says it hands over.
for try in 1 2 3; do
  pair=()
  for which in a b; do
    env -u DISPLAY HOME="$work/home" TMPDIR="$work/tmp" \
      bash "$scripts/start.sh" "$work/agent/inkwarden" >"$work/out-$which" 2>"$work/err-$which" &
    pair+=($!)
    [ "$which" = a ] && sleep 0.2
  done
  starter="${pair[0]} ${pair[1]}"
  for _ in $(seq 600); do
    settled=0
    for index in 0 1; do
      which=$([ "$index" = 0 ] && echo a || echo b)
      if grep -q '^Inkwarden runs' "$work/out-$which" || ! kill -0 "${pair[index]}" 2>/dev/null; then
        settled=$((settled + 1))
      fi
    done
    [ "$settled" = 2 ] && break
    sleep 0.1
  done
  sleep 1 # a command that took another program's line would end by now
  running=0
  handed_over=0
  for index in 0 1; do
    which=$([ "$index" = 0 ] && echo a || echo b)
    if grep -q '^Inkwarden runs' "$work/out-$which"; then
      running=$((running + 1))
      check "try $try: the command that says it runs lasts" kill -0 "${pair[index]}"
    else
      status=0
      wait "${pair[index]}" || status=$?
      grep -qx "Inkwarden already runs for this user; its window was brought forward." \
        "$work/out-$which" && [ "$status" = 0 ] && handed_over=$((handed_over + 1))
    fi
  done
  check "try $try: one of two starts 0.2 s apart says it runs ($running)" test "$running" = 1
  check "try $try: the other hands over" test "$handed_over" = 1
  for pid in "${pair[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pair[@]}"; do wait "$pid" 2>/dev/null || true; done
  starter=""
  check "try $try: both commands ended leave no program" eventually no_program_left
done

# The port taken by another program: the program's own message and a non-zero status.
python3 -c 'import socket, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # past closed connections
s.bind(("127.0.0.1", 3857))
s.listen()
print("held", flush=True)
time.sleep(600)' >"$work/holder" &
holder=$!
for _ in $(seq 100); do
  grep -q held "$work/holder" && break
  sleep 0.1
done
if ! grep -q held "$work/holder"; then
  echo "FAILED - another program could not take the port"
  exit 1
fi
status=0
start || status=$?
check "a taken port ends the command with a failure status" test "$status" -ne 0
check "a taken port shows the program's message" shows '[WSS][KRİTİK HATA]'
check "a taken port never says the program runs" eval '! said_running'
check "a taken port leaves no program behind" eventually no_program_left
kill -KILL "$holder"
wait "$holder" 2>/dev/null || true
holder=""

# A display that no server answers: the program's graphics report and a failure status.
number=500
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do
  number=$((number + 1))
done
status=0
start DISPLAY=":$number" || status=$?
check "no display server ends the command with a failure status" test "$status" -ne 0
check "no display server shows the program's window report" shows '[PENCERE]'
check "no display server never says the program runs" eval '! said_running'

# The command stopped (SIGTERM) at several moments of its start, from before its virtual display
# answers to after the program serves: everything it started ends with it. Each command runs in
# a session of its own, so whatever it started is found by the session id.
for moment in 0.1 0.4 0.8 1.2 2 running; do
  mkdir "$work/tmp-$moment"
  env -u DISPLAY HOME="$work/home" TMPDIR="$work/tmp-$moment" \
    setsid bash "$scripts/start.sh" "$work/agent/inkwarden" >"$work/out" 2>"$work/err" &
  session=$!
  sessions+=("$session")
  if [ "$moment" = running ]; then
    for _ in $(seq 600); do
      said_running && break
      kill -0 "$session" 2>/dev/null || break
      sleep 0.1
    done
  else
    sleep "$moment"
  fi
  kill -TERM "$session" 2>/dev/null || true
  wait "$session" 2>/dev/null || true
  # What ends on its own as the command ends (a worker whose program has gone) gets a moment.
  for _ in $(seq 100); do
    left=$(live_in_session "$session")
    [ -z "$left" ] && break
    sleep 0.1
  done
  check "stopped at $moment: nothing it started is left${left:+ (left: $left)}" test -z "$left"
  check "stopped at $moment: its temporary folder is gone" no_temp_folder_in "$work/tmp-$moment"
done

finish
