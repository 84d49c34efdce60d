#!/usr/bin/env bash
# Installs, with apt-get, whatever the build, the program and the tests need
# and the machine does not have yet. Safe to run again: it only installs what
# is missing.
#
#   bash scripts/install-deps.sh [--packaging]
#
# --packaging adds the tools that make and check the Debian package
# (scripts/package.sh, the installation test, CI).
set -euo pipefail

packages=(
  cmake ninja-build g++
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libqt6test6 qt6-qpa-plugins
  fonts-wine fonts-dejavu-core
  locales
  libxy-dev
  xvfb xauth
  qt6-svg-dev poppler-utils
  clang libclang-rt-14-dev
  pybind11-dev python3-dev python3-numpy python3-pytest
)
if [ "${1:-}" = --packaging ]; then
  packages+=(
    dpkg-dev file fakeroot gzip
    lintian desktop-file-utils appstream man-db
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A locale whose decimal separator is a comma, for the tests that prove
# files and numbers do not depend on the user's locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ -f /etc/locale.gen ]; then
    "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo_cmd[@]}" locale-gen >/dev/null
  fi
fi

# Measured patterns for the tests and benchmarks that refine real data.
bash "$(dirname "$0")/fityk-samples.sh"
