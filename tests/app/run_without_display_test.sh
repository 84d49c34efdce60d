#!/usr/bin/env bash
# The run command, started where no screen answers, must say what to do and
# stop at once with a failure status, before installing or building anything.
set -uo pipefail
run_sh=$1
status=0

expect_refusal() {
  local what=$1; shift
  local out rc
  out=$(env -u QT_QPA_PLATFORM "$@" bash "$run_sh" 2>&1)
  rc=$?
  if [ "$rc" -ne 2 ]; then
    echo "FAIL ($what): exit status $rc, expected 2"; status=1
  fi
  if ! grep -q 'xvfb-run' <<<"$out"; then
    echo "FAIL ($what): no hint about xvfb-run in:"; echo "$out"; status=1
  fi
  if grep -qi -e 'Installing' -e 'ninja' -e 'Building' <<<"$out"; then
    echo "FAIL ($what): installed or built before refusing:"; echo "$out"; status=1
  fi
}

expect_refusal "no display set" env -u DISPLAY -u WAYLAND_DISPLAY
# A display number nobody serves (X displays are numbered from 0; 997 is
# far above what a test machine runs).
expect_refusal "display that does not answer" env -u WAYLAND_DISPLAY DISPLAY=:997
expect_refusal "Wayland socket that does not exist" env -u DISPLAY WAYLAND_DISPLAY=tessaly-test-no-such-socket

exit $status
