#!/bin/bash
# CPU time of an idle background editing: starts the program on a virtual
# X server, loads a 5,000-point pattern through File > Load experimental
# data, presses "Calculate bkg", leaves the editing alone for 10 s and reads
# the process's user + system time from /proc/<pid>/stat before and after.
# Then one click on the plot, 5 s more, "Subtract bkg".
#   xvfb-run -a -s "-screen 0 1600x1000x24" bench/idle_editing_cpu.sh build/src/app/tessaly
# Needs xdotool and python3. Prints the ticks used (CLK_TCK per second).
set -eu
program=$(realpath "${1:-build/src/app/tessaly}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/pattern.dat" <<'PY'
import math, random, sys
random.seed(1)
n, start, step = 5000, 10.0, 0.014
lines = [f"{n}   3.0    {step:.4f}    4778", "0", "idle editing", f"{start:.4f}", "0.000", "0.000", "0.000"]
values = []
for i in range(n):
    x = i / n
    v = 300 * math.exp(-3 * x) + 50 + sum(5000 * math.exp(-(x - c) ** 2 / 2e-5) for c in (0.2, 0.35, 0.5, 0.8))
    values.append(f"{round(v + random.gauss(0, math.sqrt(v))):.1f}")
lines += ["   ".join(values[k:k + 10]) for k in range(0, n, 10)]
open(sys.argv[1], "w", newline="").write("\r\n".join(lines) + "\r\n")
PY
"$program" &
pid=$!
sleep 3
wid=$(xdotool search --pid $pid --name "Tessaly - Beta" | head -1)
ticks() { awk '{print $14 + $15}' /proc/$pid/stat; }
# Window at (0, 0), menu bar 16 pixels high, no window manager.
xdotool windowraise "$wid"; sleep 0.5
xdotool mousemove --window "$wid" 15 8 click 1; sleep 1        # File
xdotool mousemove --window "$wid" 80 24 click 1; sleep 2       # Load experimental data
xdotool type --delay 20 "$work/pattern.dat"; xdotool key Return; sleep 3
xdotool mousemove --window "$wid" 52 273 click 1; sleep 3      # Calculate bkg
t0=$(ticks); sleep 10; t1=$(ticks)
echo "idle editing, 10 s: $((t1 - t0)) ticks ($(getconf CLK_TCK) per second)"
xdotool mousemove --window "$wid" 379 416 click 1; sleep 1     # a left click on the plot
t0=$(ticks); sleep 5; t1=$(ticks)
echo "idle after a click, 5 s: $((t1 - t0)) ticks"
xdotool mousemove --window "$wid" 52 337 click 1; sleep 2      # Subtract bkg
kill $pid
