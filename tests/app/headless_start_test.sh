#!/usr/bin/env bash
# Starts the real executable headless in a fresh data folder and stops it
# with SIGTERM: the folder is private, the log holds its first line, and the
# process ends with status 0.
set -euo pipefail
exe=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_DATA_HOME="$tmp/data" HOME="$tmp/home"
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY
"$exe" --headless >"$tmp/out" 2>"$tmp/err" &
pid=$!
dir="$XDG_DATA_HOME/dev.grovekeep.app"
for _ in $(seq 1 100); do
  [[ -s "$dir/grovekeep.log" ]] && break
  sleep 0.1
done
fail() { echo "FAIL: $*"; cat "$tmp/err"; kill "$pid" 2>/dev/null || true; exit 1; }
[[ -s "$dir/grovekeep.log" ]] || fail "no log file"
[[ $(stat -c %a "$dir") == 700 ]] || fail "data folder mode $(stat -c %a "$dir")"
[[ $(stat -c %a "$dir/grovekeep.log") == 600 ]] || fail "log mode $(stat -c %a "$dir/grovekeep.log")"
head -n1 "$dir/grovekeep.log" |
  grep -Eq "^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} \[logx\] log initialized at $dir/grovekeep.log\$" ||
  fail "first log line: $(head -n1 "$dir/grovekeep.log")"
# Nothing reaches standard error before the log exists, and start-up logs only under the log's
# own areas.
head -n1 "$tmp/err" | grep -q "\[logx\] log initialized at " ||
  fail "first line on standard error: $(head -n1 "$tmp/err")"
stray=$(grep -Ev '^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} \[(logx|telemetry|acp|tools|chat|pr|github)\] ' "$tmp/err" || true)
[[ -z "$stray" ]] || fail "lines outside the log's areas: $stray"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[[ $status -eq 0 ]] || fail "exit status $status after SIGTERM"
echo "headless start: ok"
