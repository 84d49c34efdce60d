#!/usr/bin/env bash
# Fetches the measured sample patterns that Debian ships with fityk (a
# general fitting program): SiC_Zn.dat (SiC + Zn, Cu radiation) and
# nacl01.dat (NaCl). Some tests and benchmarks refine real windows of them
# as independent, measured data. Only the package file is downloaded and
# unpacked into the folder given (default .cache/fityk-samples); fityk
# itself is not installed. Safe to run again: it does nothing when the
# files are there.
#
#   bash scripts/fityk-samples.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
dest="${1:-.cache/fityk-samples}"
if [ -s "$dest/SiC_Zn.dat" ] && [ -s "$dest/nacl01.dat" ]; then exit 0; fi
mkdir -p "$dest"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if ! (cd "$work" && apt-get download -qq fityk >/dev/null 2>&1); then
  "${sudo_cmd[@]}" apt-get update -qq
  (cd "$work" && apt-get download -qq fityk >/dev/null)
fi
dpkg-deb -x "$work"/fityk_*.deb "$work/root"
for f in SiC_Zn.dat nacl01.dat README; do
  cp "$work/root/usr/share/fityk/samples/$f" "$dest/$f"
done
cp "$work/root/usr/share/doc/fityk/copyright" "$dest/copyright"
echo "Sample patterns of fityk in $dest"
