#!/usr/bin/env bash
# Runs the commands of the README's "Scaling out" as they stand there, on a
# small series of two-column patterns without a header line: the task sizes
# scaled down to the series, a stand-in for Slurm's sbatch that runs the
# array's tasks one after the other with /bin/sh, as Slurm runs --wrap.
# Every pattern must come out once, refined, in the order of the list where
# the recipe promises it, its files named after it.
#
#   scaling_test.sh TESSALY_BATCH README
set -uo pipefail
exe=$1 readme=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
ln -s "$exe" "$work/bin/tessaly-batch"
cat >"$work/bin/sbatch" <<'EOF'
#!/usr/bin/env bash
# sbatch --array=A-B [options] --wrap 'COMMAND': each task in turn.
array= wrap=
while [ $# -gt 0 ]; do
  case $1 in
    --array=*) array=${1#*=} ;;
    --wrap) wrap=$2; shift ;;
    --wrap=*) wrap=${1#*=} ;;
  esac
  shift
done
[ -n "$array" ] && [ -n "$wrap" ] || { echo "sbatch: --array and --wrap are needed" >&2; exit 1; }
for ((id = ${array%-*}; id <= ${array#*-}; id++)); do
  SLURM_ARRAY_TASK_ID=$id sh -c "$wrap" || { echo "sbatch: task $id failed" >&2; exit 1; }
  echo "$id" >>tasks.log
done
EOF
chmod +x "$work/bin/sbatch"
export PATH="$work/bin:$PATH"

# 30 patterns T0001.xy .. T0030.xy over 28..36 degrees in 0.02 steps: three
# G/G copper doublets drifting 0.0005 degree a pattern, on 20 counts with a
# little noise; "28.0000 <count>" on the first line of every one.
series=30
mkdir -p "$work/series"
for ((i = 1; i <= series; i++)); do
  awk -v i="$i" 'BEGIN {
    pi = atan2(0, -1); ratio = 1.54439 / 1.540562; seed = i * 7919
    split("30 32 34", pos, " "); split("900 600 400", h, " "); split("0.16 0.20 0.24", w, " ")
    for (j = 0; j < 401; j++) {
      x = 28 + 0.02 * j; y = 20
      for (k = 1; k <= 3; k++) {
        p = pos[k] + 0.0005 * i; s = ratio * sin(p * pi / 360); p2 = atan2(s, sqrt(1 - s * s)) * 360 / pi
        y += h[k] * exp(-4 * log(2) * ((x - p) / w[k]) ^ 2) + h[k] / 2 * exp(-4 * log(2) * ((x - p2) / w[k]) ^ 2)
      }
      seed = (seed * 1103515245 + 12345) % 2147483648
      printf "%.4f %.0f\n", x, y + 8 * (seed / 2147483648 - 0.5)
    }
  }' >"$work/series/$(printf 'T%04d.xy' "$i")"
done
printf '%s\r\n' /nowhere.xy 28 36 3 30.02 800 0.2 G G 0 32.02 550 0.22 G G 0 34.02 350 0.27 G G 0 \
  'Reliability factor: 0 %' >"$work/model.KV3"

# The indented command blocks of the section, in order.
section=$(awk '/^### Scaling out/ { on = 1; next } on && /^##/ { exit } on' "$readme")
blocks=()
block=
while IFS= read -r line; do
  if [[ $line == "    "* ]]; then
    block+="${line#    }"$'\n'
  elif [ -n "$block" ] && [ -z "$line" ]; then
    continue
  elif [ -n "$block" ]; then
    blocks+=("$block")
    block=
  fi
done <<<"$section"$'\nend'
[ "${#blocks[@]}" -eq 3 ] || { echo "FAIL: the section holds ${#blocks[@]} command blocks, not 3"; exit 1; }

# The series in the order of the list: series/T0001.xy ... as "file" names them.
expected=$(cd "$work" && ls series/*.xy | sort -V)

# Lines of results.jsonl: every pattern once, no error, each refined.
check_results() {
  local what=$1 in_order=$2 files
  files=$(grep -o '"file":"[^"]*"' results.jsonl | sed 's/"file":"\(.*\)"/\1/')
  if [ "$in_order" = yes ]; then
    [ "$files" = "$expected" ] || fail "$what: results.jsonl names $(echo $files | head -c 300)"
  else
    [ "$(sort -V <<<"$files")" = "$expected" ] || fail "$what: results.jsonl names $(echo $files | head -c 300)"
  fi
  ! grep -q '"error"' results.jsonl || fail "$what: $(grep '"error"' results.jsonl | head -1)"
  [ "$(grep -c '"outcome":"converged"' results.jsonl)" -eq "$series" ] ||
    fail "$what: $(grep -vc '"outcome":"converged"' results.jsonl) patterns did not converge"
  local n
  for n in $expected; do
    n=$(basename "$n" .xy)
    [ -s "out/$n.KV3" ] && [ -s "out/$n.FIT" ] && [ -s "out/$n.LST" ] || fail "$what: no out/$n.KV3, .FIT, .LST"
  done
}

# Tasks of 12 patterns (3 tasks for 30), groups of 7, seeds every 4th pattern.
run_block() {
  local number=$1 text
  text=$(sed -e 's/per_task=[0-9]*/per_task=12/' -e 's/stride=[0-9]*/stride=4/' -e 's/-n 5000/-n 7/' \
    <<<"${blocks[$number]}")
  (cd "$work" && rm -rf out seeds results.jsonl files.txt tasks.log && bash -eo pipefail -c "$text" >"$work/stdout") 2>"$work/stderr" ||
    fail "block $((number + 1)) failed: $(head -c 2000 "$work/stderr")"
}

cd "$work"
# One machine: the single run keeps the order; the xargs groups interleave.
first=$(sed -n 1p <<<"${blocks[0]}") second=$(sed -n 2p <<<"${blocks[0]}")
blocks=("$first" "$second" "${blocks[1]}" "${blocks[2]}")
run_block 0 && check_results "one process" yes
run_block 1 && check_results "xargs -P" no

# The job array: three tasks, results in list order once gathered.
run_block 2 && check_results "job array" yes
[ "$(cat tasks.log 2>/dev/null | tr '\n' ' ')" = "0 1 2 " ] || fail "job array: tasks run: $(cat tasks.log 2>/dev/null)"
for id in 0 1 2; do
  [ "$(wc -l <"out/results.$id.jsonl")" -eq 12 ] || [ "$id" -eq 2 ] || fail "task $id wrote $(wc -l <"out/results.$id.jsonl") lines"
done

# The sequential pieces: the seeds of every 4th pattern, three pieces each
# started from the seed of its first pattern, in series order once gathered.
run_block 3 && check_results "sequential pieces" yes
[ "$(ls seeds/*.KV3 | sort -V | tr '\n' ' ')" = \
  "seeds/T0001.KV3 seeds/T0005.KV3 seeds/T0009.KV3 seeds/T0013.KV3 seeds/T0017.KV3 seeds/T0021.KV3 seeds/T0025.KV3 seeds/T0029.KV3 " ] ||
  fail "seeds: $(ls seeds)"
[ "$(grep -o '"model":"[^"]*"' results.jsonl | sort -u | tr '\n' ' ')" = \
  '"model":"seeds/T0001.KV3" "model":"seeds/T0013.KV3" "model":"seeds/T0025.KV3" ' ] ||
  fail "pieces started from $(grep -o '"model":"[^"]*"' results.jsonl | sort -u | tr '\n' ' ')"
[ "$(sed -n 13p results.jsonl | grep -o '"index":[0-9]*')" = '"index":1' ] || fail "the second piece does not count from 1"

[ "$status" -eq 0 ] && echo "the README's scaling-out commands refine every pattern of a headerless series, named after its file"
exit "$status"
