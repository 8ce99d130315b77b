#!/usr/bin/env bash
# Renders the logo images, the desktop icons and the Windows icon from their
# SVG sources. Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
logos="$here/logos"
media="$here/media"
icons="$here/icons"

mkdir -p "$media" "$icons"

# Each logo at its size and at twice its size for high-density screens; Qt
# picks the "@2x" file by its name.
for scale in 1 2; do
    suffix=""
    [ "$scale" -eq 2 ] && suffix="@2x"
    rsvg-convert --format=png --width=$((214 * scale)) --height=$((80 * scale)) \
        --output="$media/RaveloLogo$suffix.png" "$logos/ravelo-logo.svg"
    rsvg-convert --format=png --width=$((80 * scale)) --height=$((80 * scale)) \
        --output="$media/MirdanLogo$suffix.png" "$logos/mirdan-logo.svg"
done

# The program's icon in the sizes of the desktop icon theme; the SVG itself
# is installed as the scalable one.
for size in 16 22 24 32 48 64 128 256 512; do
    rsvg-convert --format=png --width="$size" --height="$size" \
        --output="$icons/medothek-$size.png" "$logos/app-icon.svg"
done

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
