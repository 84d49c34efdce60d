#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The windows are
# tested on Qt's offscreen platform: no display is needed. Then the programs
# just tested are made into the Debian package and checked by lintian; the
# whole suite runs again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and every fuzz target runs for FUZZ_SECONDS
# (60 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --packaging
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$(nproc)"
bash scripts/package.sh --build-dir build
bash scripts/sanitize.sh
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
