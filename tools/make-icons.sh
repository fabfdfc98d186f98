#!/usr/bin/env bash
# Makes the program's icons in dist/icons/ from a frame of the demo: the sliced cube of
# docs/scene-3-cubepieces.png, cropped to a square around the cube, scaled to each size and
# given rounded corners. The icons are kept in the repository, so the build needs no image
# tools; run this again (it needs ImageMagick) only when the frame changes.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v convert >/dev/null || { echo "make-icons: needs ImageMagick (apt-get install imagemagick)" >&2; exit 1; }
for size in 256 128 64 48 32; do
  radius=$((size / 8))
  # -strip and the date properties left out keep the files the same on every run.
  convert docs/scene-3-cubepieces.png -crop 480x480+290+85 +repage -resize "${size}x${size}" \
    \( +clone -alpha extract -fill black -colorize 100 -fill white \
       -draw "roundrectangle 0,0,$((size - 1)),$((size - 1)),$radius,$radius" \) \
    -alpha off -compose CopyOpacity -composite -strip -define png:exclude-chunks=date,time \
    "dist/icons/zorbla-$size.png"
done
ls -l dist/icons
