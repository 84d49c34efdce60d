#!/usr/bin/env bash
# Starts Tessaly: checks that there is a screen to show its windows on,
# installs what is missing, builds only the two programs (the windows and
# tessaly-batch, not the tests or the benchmarks) and runs the windows. A second start rebuilds only what changed, so it
# takes seconds. Arguments are passed on to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

no_display() {
  cat >&2 <<EOF
Tessaly needs a screen for its windows, and $1.

  On a desktop, run it from a terminal of that desktop.
  Over ssh, connect with X forwarding (ssh -X).
  Without any screen, give it a virtual one:

      xvfb-run -a -s "-screen 0 1920x1080x24" bash scripts/run.sh

  (xvfb-run is in Debian's xvfb package, which scripts/install-deps.sh installs.)
EOF
  exit 2
}

# Does the X display named by $DISPLAY answer? The X utilities answer best;
# without them, a local display must at least have its socket, a remote one
# its TCP port.
x_display_answers() {
  if command -v xdpyinfo >/dev/null 2>&1; then
    xdpyinfo >/dev/null 2>&1; return
  fi
  if command -v xset >/dev/null 2>&1; then
    xset q >/dev/null 2>&1; return
  fi
  if command -v xdotool >/dev/null 2>&1; then
    xdotool getdisplaygeometry >/dev/null 2>&1; return
  fi
  local host=${DISPLAY%%:*} rest=${DISPLAY#*:}
  local number=${rest%%.*}
  [[ $number =~ ^[0-9]+$ ]] || return 1
  if [ -z "$host" ] || [ "$host" = unix ]; then
    [ -S "/tmp/.X11-unix/X$number" ]
  else
    timeout 3 bash -c "exec 3<>/dev/tcp/$host/$((6000 + number))" 2>/dev/null
  fi
}

wayland_display_answers() {
  local socket=$WAYLAND_DISPLAY
  [ "${socket#/}" != "$socket" ] || socket="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$socket"
  [ -S "$socket" ]
}

if [ "${QT_QPA_PLATFORM:-}" = offscreen ] || [ "${QT_QPA_PLATFORM:-}" = minimal ]; then
  : # drawn off screen on purpose (scripts and tests): no display needed
elif [ -n "${DISPLAY:-}" ]; then
  x_display_answers || no_display "the display DISPLAY=$DISPLAY does not answer"
elif [ -n "${WAYLAND_DISPLAY:-}" ]; then
  wayland_display_answers || no_display "the Wayland display WAYLAND_DISPLAY=$WAYLAND_DISPLAY does not answer"
  dpkg-query -W -f='${Status}' qt6-wayland 2>/dev/null | grep -q "install ok installed" ||
    no_display "only a Wayland display is set, and Qt's Wayland support (Debian package qt6-wayland) is missing"
else
  no_display "neither DISPLAY nor WAYLAND_DISPLAY is set"
fi

bash scripts/install-deps.sh

# The same build folder as scripts/test.sh, so the two share what they have
# built; configured once, after which Ninja re-runs CMake itself whenever a
# CMakeLists.txt changes.
build_type="${BUILD_TYPE:-RelWithDebInfo}"
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
fi
cmake --build build --target tessaly tessaly-batch -j "$(nproc)"
exec ./build/src/app/tessaly "$@"
