#!/usr/bin/env bash
# Renders firma.svg into the PNG sizes beside it (firma-N.png), which are kept in the repository:
# the desktop's hicolor theme and the program's main icon use them. Run after changing firma.svg;
# needs rsvg-convert (Debian package librsvg2-bin). The sizes are FIRMA_ICON_SIZES of CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")"
for n in 16 22 24 32 48 64 128 256; do
    rsvg-convert -w "$n" -h "$n" firma.svg -o "firma-$n.png"
done
