#!/usr/bin/env bash
# The throwaway desktop ends with the command: its status is the command's,
# nothing the session started is left running, and its folder is gone.
set -uo pipefail
with_desktop="$1"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for status in 0 3; do
  # A stray of the command that takes its time to end and writes into the
  # session's folder meanwhile, as a daemon shutting down does.
  env -u CN_IN_SESSION "$with_desktop" sh -c '
    echo "$XDG_RUNTIME_DIR" >"$1/runtime"
    pactl info >/dev/null 2>&1 || echo "no PulseAudio" >"$1/missing"
    sh -c "trap \"for i in 1 2 3 4 5; do mkdir -p \$XDG_RUNTIME_DIR/late\$i; sleep 0.1; done; exit 0\" TERM
           while :; do sleep 0.05; done" &
    exit "$2"' sh "$out" "$status"
  got=$?
  runtime=$(cat "$out/runtime")
  [ "$got" = "$status" ] || fail "status $got, expected $status"
  [ -e "$out/missing" ] && fail "$(cat "$out/missing")"
  left=$(grep -lzxF "XDG_RUNTIME_DIR=$runtime" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3)
  # shellcheck disable=SC2086
  [ -z "$left" ] || fail "still running: $(ps -o comm= -p $left | tr '\n' ' ')"
  [ -e "$runtime" ] && fail "the session's folder is left"
done
exit $((failures > 0))
