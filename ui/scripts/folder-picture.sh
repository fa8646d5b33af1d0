#!/usr/bin/env bash
# Draws the folder picture of the side list (static/ui/folder-photo-128.png) with
# ImageMagick: a folder with a photo peeking out. Run again only to change the picture.
set -euo pipefail
cd "$(dirname "$0")/.."
convert -size 128x128 xc:none \
  -fill '#c8933d' -draw 'roundrectangle 8,22 60,44 6,6' \
  -fill '#ffffff' -stroke '#9aa7b4' -strokewidth 2 -draw 'rectangle 22,30 106,88' \
  -stroke none -fill '#7fb3e6' -draw 'rectangle 26,34 102,84' \
  -fill '#4f8a57' -draw 'polygon 26,84 52,56 72,76 84,64 102,84' \
  -fill '#ffd75e' -draw 'circle 88,46 94,46' \
  -fill '#e0a94a' -draw 'roundrectangle 8,40 120,116 8,8' \
  -fill '#eab85e' -draw 'roundrectangle 8,52 120,116 8,8' \
  -strip static/ui/folder-photo-128.png
