#!/usr/bin/env bash
# Installs the build into a temporary prefix, as `cmake --install` does for
# a user, and runs the installed programs from another folder on the worked
# example that the installation itself holds: nothing may lean on the build
# tree or the sources. Then checks the installed menu entry, metadata, file
# type and manual pages with the desktop's own validators.
#
#   install_test.sh BUILD_DIR VERSION WITH_WINDOWS(ON|OFF) [PYTHON|OFF]
#
# PYTHON, the interpreter the module was built for: the installed module
# imports from a clean folder with nothing but the prefix's folder of
# modules on its path, and refines the worked example as the installed
# tessaly-batch does.
set -uo pipefail
build=$1 version=$2 windows=$3 python=${4:-OFF}
status=0
fail() { echo "FAIL: $*"; status=1; }

prefix=$(mktemp -d) work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }

doc=$prefix/share/doc/tessaly
expected=(bin/tessaly-batch share/man/man1/tessaly-batch.1.gz share/doc/tessaly/README.md
  share/doc/tessaly/copyright share/doc/tessaly/changelog.gz share/doc/tessaly/docs/file-formats.md
  share/doc/tessaly/docs/results-table.md share/doc/tessaly/examples/start.KV4
  share/doc/tessaly/examples/doublets.dat)
if [ "$windows" = ON ]; then
  expected+=(bin/tessaly share/man/man1/tessaly.1.gz share/icons/hicolor/scalable/apps/org.tessaly.Tessaly.svg
    share/applications/org.tessaly.Tessaly.desktop share/metainfo/org.tessaly.Tessaly.metainfo.xml
    share/mime/packages/org.tessaly.Tessaly.xml)
  for size in 16 22 24 32 48 64 128 256 512; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/org.tessaly.Tessaly.png")
  done
fi
for f in "${expected[@]}"; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done

# Only the system's folders on the way: the installed programs and nothing
# of the build.
export PATH="$prefix/bin:/usr/bin:/bin"
for p in "$prefix"/bin/*; do
  if readelf -d "$p" | grep -Eq 'RPATH|RUNPATH'; then fail "$(basename "$p") keeps a library path: $(readelf -d "$p" | grep -E 'RPATH|RUNPATH')"; fi
done

# The worked example, copied out of the installed documentation and refined
# from its own folder. The README gives the line it prints; the true
# position of the first curve is 37.65 degrees (examples/README.md), and a
# refinement of the pattern with its background still in it lands within
# 0.01 degree of it.
cp "$doc/examples/start.KV4" "$doc/examples/doublets.dat" "$work/"
cd "$work"
out=$(tessaly-batch run start.KV4 --out-dir results 2>"$work/stderr")
rc=$?
[ "$rc" -eq 0 ] || fail "tessaly-batch run: exit status $rc; stderr: $(cat "$work/stderr")"
[ "$out" = "$(printf 'start.KV4\tconverged\t5\t98.831%%')" ] || fail "tessaly-batch run printed: $out"
for f in doublets.LST doublets.KV4 doublets.FIT; do
  [ -s "results/$f" ] || fail "tessaly-batch wrote no results/$f"
done
position=$(sed -n 5p results/doublets.KV4 | tr -d '\r ')
awk -v p="$position" 'BEGIN { d = p - 37.65; exit !(d < 0.01 && d > -0.01) }' ||
  fail "refined position of curve 1 is $position, expected 37.65 within 0.01"

[ "$(tessaly-batch --version)" = "tessaly-batch $version" ] || fail "tessaly-batch --version: $(tessaly-batch --version)"

# The installed tessaly-batch finds its figure writer where it is installed.
if [ "$windows" = ON ]; then
  tessaly-batch plot start.KV4 --format svg --out-dir figures >/dev/null 2>"$work/stderr" ||
    fail "tessaly-batch plot: $(cat "$work/stderr")"
  grep -q '<svg' figures/doublets.svg 2>/dev/null || fail "tessaly-batch plot wrote no figures/doublets.svg"
fi

if [ "$python" != OFF ]; then
  modules=$prefix/lib/python3/dist-packages
  for f in tessaly/__init__.py tessaly/__init__.pyi tessaly/py.typed; do
    [ -f "$modules/$f" ] || fail "not installed: lib/python3/dist-packages/$f"
  done
  [ -f "$prefix/share/doc/python3-tessaly/copyright" ] || fail "not installed: share/doc/python3-tessaly/copyright"
  for so in "$modules"/tessaly/_core*.so; do
    [ -f "$so" ] || { fail "not installed: the module's _core*.so"; continue; }
    if readelf -d "$so" | grep -Eq 'RPATH|RUNPATH'; then fail "$(basename "$so") keeps a library path"; fi
  done
  # From a clean folder, the module of the prefix and the JSON of the
  # installed tessaly-batch: the same object, the arrays besides.
  mkdir -p "$work/python" && cp "$work/start.KV4" "$work/doublets.dat" "$work/python/" && cd "$work/python"
  batch_json=$(tessaly-batch run start.KV4 --no-save --output-level none --json 2>/dev/null)
  check=$(PYTHONPATH="$modules" "$python" - "$modules" "$batch_json" <<'PY' 2>&1
import json, os, sys
import tessaly
modules, batch = sys.argv[1], json.loads(sys.argv[2])
assert tessaly.__file__ == os.path.join(modules, "tessaly", "__init__.py"), tessaly.__file__
result = tessaly.refine("start.KV4")
arrays = {k: result.pop(k) for k in ("two_theta", "observed", "calculated", "curve_profiles")}
assert result == batch, (result, batch)
assert arrays["curve_profiles"].shape == (4, 301)
assert sorted(os.listdir(".")) == ["doublets.dat", "start.KV4"], os.listdir(".")
print(tessaly.__version__)
PY
)
  [ "$check" = "$version" ] || fail "the installed Python module: $check"
  cd "$work"
fi

# Manual pages: formatted without a single warning.
for page in "$prefix"/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings $(basename "$page"): $warnings"
done

# The manual pages send the reader to the examples where they are.
zcat "$prefix/share/man/man1/tessaly-batch.1.gz" | grep -qF "$doc/examples" ||
  fail "tessaly-batch.1 does not name $doc/examples"

# Every page of the documentation that the help, the manual pages or the
# README name is installed.
for page in $( (tessaly-batch --help; zcat "$prefix"/share/man/man1/*.1.gz | sed 's/\\-/-/g'; cat "$doc/README.md") |
  grep -oE 'docs/[a-z0-9-]+\.(md|png)' | sort -u); do
  [ -f "$doc/$page" ] || fail "$page is named but not installed"
done

# The example of tessaly-batch.1 renders as a terminal shows the line it
# prints: its tab-separated fields apart, none run together.
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$prefix/share/man/man1/tessaly-batch.1.gz" 2>/dev/null)
grep -qE '^ +start\.KV4 +converged +5 +98\.831%$' <<<"$rendered" ||
  fail "tessaly-batch.1 renders its example as: $(grep -F 'start.KV4' <<<"$rendered" | tail -1)"

# Every option that a program's --help names has its place in its manual
# page.
options_documented() {
  local program=$1 page=$2 option text
  text=$(zcat "$page" | sed 's/\\-/-/g')
  for option in $("$program" --help | grep -oE -- '--[a-z0-9][a-z0-9-]*' | sort -u); do
    grep -qe "$option" <<<"$text" || fail "$program --help names $option, man page $(basename "$page") does not"
  done
}
options_documented tessaly-batch "$prefix/share/man/man1/tessaly-batch.1.gz"
[ "$windows" = ON ] && options_documented tessaly "$prefix/share/man/man1/tessaly.1.gz"

if [ "$windows" = ON ]; then
  [ "$(tessaly --version)" = "tessaly $version" ] || fail "tessaly --version: $(tessaly --version)"
  need() { command -v "$1" >/dev/null || { fail "$1 is missing: bash scripts/install-deps.sh --packaging"; return 1; }; }
  desktop=$prefix/share/applications/org.tessaly.Tessaly.desktop
  if need desktop-file-validate; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
  fi
  grep -qx 'Exec=tessaly %f' "$desktop" || fail "the menu entry does not start tessaly with the file"
  if need appstreamcli; then
    appstreamcli validate --no-net "$prefix/share/metainfo/org.tessaly.Tessaly.metainfo.xml" >/dev/null ||
      fail "appstreamcli validate: $(appstreamcli validate --no-net "$prefix/share/metainfo/org.tessaly.Tessaly.metainfo.xml")"
  fi
  # The file type, compiled as the desktop compiles it: every .KV1 to .KV6
  # is an initial-values file, which the menu entry opens.
  if need update-mime-database; then
    update-mime-database "$prefix/share/mime" >/dev/null 2>&1 || fail "update-mime-database"
    type=$(sed -n 's/^MimeType=\(.*\);$/\1/p' "$desktop")
    for n in 1 2 3 4 5 6; do
      grep -q "^50:$type:\*\.kv$n\$" "$prefix/share/mime/globs2" || fail "no glob *.KV$n for $type"
    done
    ! grep -q '\*\.kv7' "$prefix/share/mime/globs2" || fail "a glob for .KV7"
  fi
fi

[ "$status" -eq 0 ] && echo "installed into a temporary prefix; the installed programs work from another folder"
exit "$status"
