#!/usr/bin/env bash
# Renders the logo images and the Windows icon from their SVG sources.
# Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
logos="$here/logos"
media="$here/media"

mkdir -p "$media"

rsvg-convert --format=png --width=214 --height=80 \
    --output="$media/RaveloLogo.png" "$logos/ravelo-logo.svg"
rsvg-convert --format=png --width=80 --height=80 \
    --output="$media/MirdanLogo.png" "$logos/mirdan-logo.svg"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

sizes=(256 64 48 40 32 24 20 16)
for size in "${sizes[@]}"; do
    rsvg-convert --format=png --width="$size" --height="$size" \
        --output="$work/icon-$size.png" "$logos/app-icon.svg"
done

# The 256 pixel image is stored as PNG, the smaller ones as 32 bit bitmaps.
args=(--create --output="$here/medothek.ico" --raw="$work/icon-256.png")
for size in "${sizes[@]:1}"; do
    args+=(--bit-depth=32 "$work/icon-$size.png")
done
icotool "${args[@]}"
