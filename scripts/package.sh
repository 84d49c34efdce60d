#!/usr/bin/env bash
# Makes the Debian packages tessaly_<version>_<arch>.deb (the programs) and
# python3-tessaly_<version>_<arch>.deb (the Python module) in the project
# folder, to be installed with `apt install ./tessaly_*.deb`: installs what
# is missing, configures a Release build of the two programs alone in
# build-package/ (no tests, no benchmarks), optimised at -O2 as Debian builds
# its packages and as the tests' build is, builds it and has CPack make the
# packages (programs and module stripped). Then checks them as Debian would:
# lintian (no error allowed), and
# the menu entry, the metadata and the manual pages with their own
# validators.
#
#   bash scripts/package.sh [--build-dir DIR]
#
# --build-dir DIR packages the programs of an existing build folder instead
# (configured with this project, everything built), without compiling them
# again: CI packages the very programs its tests have just run (the same
# -O2 code; the debugging data is stripped).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build_dir=
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=${2:?--build-dir needs a folder}; shift 2 ;;
    --build-dir=*) build_dir=${1#*=}; shift ;;
    *) echo "package.sh: unknown argument $1 (see the head of this script)" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh --packaging

if [ -z "$build_dir" ]; then
  build_dir=build-package
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DTESSALY_BUILD_GUI=ON -DTESSALY_BUILD_TESTS=OFF -DTESSALY_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$build_dir" -j "$(nproc)"
else
  [ -f "$build_dir/CPackConfig.cmake" ] || { echo "package.sh: $build_dir is no configured build folder" >&2; exit 2; }
  targets=(tessaly tessaly-batch tessaly_installed_texts)
  grep -q '^TESSALY_BUILD_PYTHON:BOOL=ON' "$build_dir/CMakeCache.txt" && targets+=(tessaly_python)
  cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"
fi

# The packages are put together with the files owned by root.
rm -f "$build_dir"/tessaly_*.deb "$build_dir"/python3-tessaly_*.deb
(cd "$build_dir" && fakeroot cpack -G DEB >/dev/null)
deb=$(ls "$build_dir"/tessaly_*.deb)
python_deb=$(ls "$build_dir"/python3-tessaly_*.deb 2>/dev/null || true)
rm -f "$root"/tessaly_*.deb "$root"/python3-tessaly_*.deb
cp "$deb" $python_deb "$root/"
deb="$root/$(basename "$deb")"
[ -z "$python_deb" ] || python_deb="$root/$(basename "$python_deb")"

failed=0

# What Debian's own tools say. Errors fail the package; warnings are shown.
for package in "$deb" $python_deb; do
  echo "lintian $(basename "$package"):"
  if ! lintian --fail-on error --info "$package"; then
    failed=1
  fi
done

# The installed texts, checked as they stand in the package.
contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$deb" "$contents"
for f in "$contents"/usr/share/applications/*.desktop; do
  desktop-file-validate "$f" || failed=1
done
for f in "$contents"/usr/share/metainfo/*.xml; do
  appstreamcli validate --no-net "$f" >/dev/null || { appstreamcli validate --no-net "$f"; failed=1; }
done
for f in "$contents"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$f" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$f:"; echo "$warnings"; failed=1; }
done

# The module as the package installs it: in the system interpreter's folder
# of modules, importing from there with nothing of the build.
if [ -n "$python_deb" ]; then
  python_contents=$(mktemp -d)
  trap 'rm -rf "$contents" "$python_contents"' EXIT
  dpkg-deb -x "$python_deb" "$python_contents"
  modules="$python_contents/usr/lib/python3/dist-packages"
  if ! found=$(cd / && PYTHONPATH="$modules" /usr/bin/python3 -c 'import tessaly; print(tessaly.__file__)' 2>&1) ||
     [ "$found" != "$modules/tessaly/__init__.py" ]; then
    echo "$(basename "$python_deb"): the module does not import from usr/lib/python3/dist-packages: $found"
    failed=1
  fi
fi

if [ "$failed" -ne 0 ]; then
  echo "package.sh: the packages have faults, listed above" >&2
  exit 1
fi
for package in "$deb" $python_deb; do
  echo "package: $package ($(du -k "$package" | cut -f1) KB)"
done
echo "install with: sudo apt install $deb $python_deb"
