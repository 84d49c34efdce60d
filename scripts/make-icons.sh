#!/usr/bin/env bash
# Renders the program's icon, data/icons/tessaly.svg, to the PNG sizes that
# desktops look for (data/icons/<size>/tessaly.png). The PNGs are kept in
# the repository, so building and packaging need no SVG renderer; run this
# again after changing the SVG. Needs rsvg-convert (Debian's librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
command -v rsvg-convert >/dev/null || { echo "make-icons.sh: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 2; }
for size in 16 22 24 32 48 64 128 256 512; do
  mkdir -p "${size}x${size}"
  rsvg-convert -w "$size" -h "$size" tessaly.svg -o "${size}x${size}/tessaly.png"
done
