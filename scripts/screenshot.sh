#!/usr/bin/env bash
# Takes the README's picture of the worked example from the real program:
# starts Tessaly on a virtual screen (Xvfb), drives it with xdotool as a
# newcomer following the README would, and saves the screen.
#
#   bash scripts/screenshot.sh [output.png]      (default docs/worked-example.png)
#   bash scripts/screenshot.sh --laptop [output.png]   (default docs/laptop-1366x768.png)
#
# --laptop takes the picture of a 1366 x 768 laptop screen instead, under a
# window manager (openbox, when installed) as a user sees it: the program
# started with examples/start.KV4 (the pattern and its starting curves),
# both windows placed and fitted by the program itself.
#
# Steps, each by a click or keystrokes on the real windows:
#   1. settings window, "Load previously saved initial values", examples/start.KV4
#      (which loads examples/doublets.dat);
#   2. main window, "Calculate bkg", then "Subtract bkg";
#   3. "Run", and "ok" under "Maximum precision".
# A step whose window or dialog does not answer is reported and the next one
# is tried; when the initial values cannot be loaded, the pattern is loaded
# with File > "Load experimental data" and the starting values are typed into
# the curve table instead, so the picture shows at least the pattern and the
# starting curves. Installs with apt-get what it needs and lacks: xvfb, xdotool
# and imagemagick (Debian packages), openbox for --laptop.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=worked
if [ "${1:-}" = --laptop ]; then
  mode=laptop
  shift
fi
if [ "$mode" = laptop ]; then
  out=${1:-docs/laptop-1366x768.png}
  screen_w=1366 screen_h=768
else
  out=${1:-docs/worked-example.png}
  # Both windows side by side: the settings window moved to the top-left
  # corner and the main window to its right.
  screen_w=2200 screen_h=820 main_x=924
fi
case $out in /*) ;; *) out="$root/$out" ;; esac

if [ "${TESSALY_SCREENSHOT_INSIDE:-}" != 1 ]; then
  # The virtual screen, the hand that clicks and the camera; for the laptop
  # picture also the window manager that places and decorates the windows.
  needed=(xvfb xdotool imagemagick)
  [ "$mode" = laptop ] && needed+=(openbox)
  missing=()
  for p in "${needed[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  for tool in xvfb-run xdotool import; do
    command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing (apt-get install xvfb xdotool imagemagick)" >&2; exit 2; }
  done
  if [ ! -f build/build.ninja ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
  fi
  cmake --build build --target tessaly
  args=("$out")
  [ "$mode" = laptop ] && args=(--laptop "$out")
  TESSALY_SCREENSHOT_INSIDE=1 exec xvfb-run -a -s "-screen 0 ${screen_w}x${screen_h}x24" bash "$0" "${args[@]}"
fi

say() { echo "screenshot.sh: $*" >&2; }

if [ "$mode" = laptop ]; then
  wm=
  if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    wm=$!
    sleep 1
  else
    say "no window manager (openbox) installed: the windows are shown without title bars"
  fi
  ./build/src/app/tessaly examples/start.KV4 2>/tmp/tessaly-screenshot.log &
  program=$!
  trap 'kill "$program" ${wm:+"$wm"} 2>/dev/null || true' EXIT
  xdotool search --sync --onlyvisible --name '^Tessaly - Beta' >/dev/null
  xdotool search --sync --onlyvisible --name '^Calculation settings$' >/dev/null
  sleep 3
  mkdir -p "$(dirname "$out")"
  import -window root "$out"
  say "wrote $out"
  exit 0
fi

# The program places the settings window beside the main window on this
# wide screen; the picture keeps the old arrangement, settings at the left.

./build/src/app/tessaly 2>/tmp/tessaly-screenshot.log &
program=$!
trap 'kill "$program" 2>/dev/null || true' EXIT

main=$(xdotool search --sync --onlyvisible --name '^Tessaly - Beta' | head -1)
settings=$(xdotool search --sync --onlyvisible --name '^Calculation settings$' | head -1)
sleep 1
xdotool windowmove "$settings" 0 0
xdotool windowmove "$main" "$main_x" 0
sleep 0.5
# The main window's client area lies below its menu bar and above its
# status line, two bars of about the same height.
main_h=$(xdotool getwindowgeometry --shell "$main" | sed -n 's/^HEIGHT=//p')
menu_h=$(((main_h - 754) / 2))

click_settings() { xdotool mousemove --sync "$1" "$2" click 1; sleep "${3:-0.4}"; }
click_main() { xdotool mousemove --sync $((main_x + $1)) $((menu_h + $2)) click 1; sleep "${3:-0.4}"; }

visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | sort; }

# Waits up to $1 seconds for a window that was not in $2 (the list before).
new_window() {
  local before=$2 i w
  for ((i = 0; i < $1 * 10; i++)); do
    w=$(comm -13 <(echo "$before") <(visible_windows) | head -1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}

# A file dialog has the focus in its file-name field: type the path, Return.
choose_file() {
  local dialog=$1 path=$2
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  xdotool mousemove --window "$dialog" 20 20
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 5 "$path"
  xdotool key Return
  sleep 1
}

# Types into a field of the settings window and leaves it with Tab.
type_field() {
  click_settings "$1" "$2" 0.2
  xdotool key ctrl+a
  xdotool type --delay 5 "$3"
  xdotool key Tab
  sleep 0.2
}

# 1. The initial values, which bring their pattern.
loaded_initial_values=0
before=$(visible_windows)
click_settings 158 216            # "Load previously saved initial values"
if dialog=$(new_window 4 "$before"); then
  choose_file "$dialog" "$root/examples/start.KV4"
  if [ -z "$(comm -13 <(echo "$before") <(visible_windows))" ]; then
    loaded_initial_values=1
  else
    say "the initial-values file was not taken (a dialog is still open)"
    xdotool key Escape; sleep 0.3; xdotool key Escape; sleep 0.3
  fi
else
  say '"Load previously saved initial values" opened no file dialog'
fi

if [ "$loaded_initial_values" = 0 ]; then
  say 'loading the pattern with File > "Load experimental data" and typing the starting values instead'
  before=$(visible_windows)
  xdotool mousemove --sync $((main_x + 14)) $((menu_h / 2)) click 1; sleep 0.5
  xdotool mousemove --sync $((main_x + 40)) $((menu_h + 12)) click 1
  if dialog=$(new_window 4 "$before"); then
    choose_file "$dialog" "$root/examples/doublets.dat"
  else
    say "File > Load experimental data opened no file dialog"
  fi
  # Four curves: item "4" of "Number of elementary curves" (six columns
  # across 257 pixels from x = 336).
  click_settings $((336 + 8 + 3 * 41 + 6)) 50
  # Rows of the table: position at x 112, intensity 184, FWHM 256, row r at
  # y 320 + 40 (r - 1); K-alpha1 shape selector at x 344, K-alpha2 at 440,
  # each "G" left and "L" right.
  rows=("37.66 2200 0.15 G G" "38.40 3300 0.20 L L" "38.74 1300 0.20 G L" "40.28 1000 0.25 L G")
  for r in 1 2 3 4; do
    read -r pos int fwhm s1 s2 <<<"${rows[$((r - 1))]}"
    y=$((320 + 40 * (r - 1) + 12))
    shape_y=$((304 + 40 * (r - 1) + 24))
    [ "$s1" = L ] && click_settings $((344 + 46)) "$shape_y" 0.2 || click_settings $((344 + 8)) "$shape_y" 0.2
    [ "$s2" = L ] && click_settings $((440 + 46)) "$shape_y" 0.2 || click_settings $((440 + 8)) "$shape_y" 0.2
    type_field 140 "$y" "$pos"
    type_field 212 "$y" "$int"
    type_field 284 "$y" "$fwhm"
  done
fi

# 2. The background: proposed, then subtracted.
click_main 52 257 1.5             # "Calculate bkg"
click_main 52 321 1.5             # "Subtract bkg"

# 3. The refinement; "ok" acknowledges "Maximum precision".
click_main 52 73 4                # "Run"
click_main 584 304 1              # "ok" of the status panel

mkdir -p "$(dirname "$out")"
# The screen down to the main window's lower edge.
import -window root -crop "${screen_w}x${main_h}+0+0" +repage "$out"
say "wrote $out"
