#!/bin/bash
# Draws the resource library's pictures. Run by hand after changing a picture; the outputs are
# committed, so the build needs no image tools. Needs Debian's imagemagick and fonts-liberation.
#   banner.bmp  318 x 57, 24-bit: the banner of the dialogs and of the pages (BANNER.BMP)
#   logo.bmp    134 x 64, 24-bit: the logo above the section tree of the preferences window
#   icon.ico    16 x 16, 256 colours: the notification-area icon
set -euo pipefail
cd "$(dirname "$0")"

# The real program, not a wrapper that may stand in front of it on PATH.
convert=/usr/bin/convert
[ -x "$convert" ] || { echo "make-images.sh: install Debian's imagemagick" >&2; exit 1; }
bold=Liberation-Sans-Bold
regular=Liberation-Sans

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A shield: the product's mark, drawn at any size from a 20 x 24 outline.
shield() {  # scale, fill colour, colour of the outline and the cross, output file
  local s=$1
  "$convert" -size "$((20 * s + 2))x$((24 * s + 2))" xc:none -strokewidth "$s" -stroke "$3" -fill "$2" \
    -draw "path 'M $((10 * s + 1)),1 L $((20 * s + 1)),$((4 * s + 1)) L $((20 * s + 1)),$((11 * s + 1))
           C $((20 * s + 1)),$((18 * s + 1)) $((15 * s + 1)),$((22 * s + 1)) $((10 * s + 1)),$((24 * s + 1))
           C $((5 * s + 1)),$((22 * s + 1)) 1,$((18 * s + 1)) 1,$((11 * s + 1)) L 1,$((4 * s + 1)) Z'" \
    -stroke none -fill "$3" -draw "rectangle $((9 * s + 1)),$((6 * s + 1)) $((11 * s + 1)),$((19 * s + 1))" \
    -draw "rectangle $((5 * s + 1)),$((11 * s + 1)) $((15 * s + 1)),$((13 * s + 1))" "$4"
}

# Uncompressed Windows bitmaps with a plain 40-byte header, no colour-space block.
bmp24() { "$convert" "$1" -background white -flatten -alpha off -type TrueColor -compress none "BMP3:$2"; }

shield 2 white '#0a4f9e' "$work/shield-banner.png"
"$convert" -size 57x318 gradient:'#0a3a75-#1e7bd0' -rotate -90 \
  \( "$work/shield-banner.png" \) -geometry +16+4 -composite \
  -font "$bold" -pointsize 30 -fill white -annotate +72+35 'Halvex' \
  -font "$regular" -pointsize 12 -fill '#cfe3f7' -annotate +74+50 'Internet Filtering' \
  -fill '#ffffff40' -draw 'rectangle 0,55 318,56' \
  "$work/banner.png"
bmp24 "$work/banner.png" banner.bmp

shield 2 '#1e7bd0' '#ffffff' "$work/shield-logo.png"
"$convert" -size 134x64 xc:white \
  \( "$work/shield-logo.png" \) -geometry +6+7 -composite \
  -font "$bold" -pointsize 24 -fill '#0a3a75' -annotate +52+36 'Halvex' \
  -font "$regular" -pointsize 10 -fill '#555555' -annotate +53+50 'Internet Filtering' \
  "$work/logo.png"
bmp24 "$work/logo.png" logo.bmp

# The icon is an 8-bit image on the 256-entry web palette, wrapped by hand into an .ico file:
# header, one directory entry, the bitmap without its file header and with the height doubled
# (colour rows plus mask rows), then an all-opaque mask of 16 rows of 4 bytes.
"$convert" -size 16x16 xc:white -fill '#0066cc' -stroke '#003366' -draw 'roundrectangle 0,0 15,15 3,3' \
  -stroke none -fill white -draw 'rectangle 4,3 5,12' -draw 'rectangle 10,3 11,12' \
  -draw 'rectangle 6,7 9,8' +dither -remap netscape: -type Palette -compress none "BMP3:$work/icon.bmp"
dib_size=$(($(stat -c %s "$work/icon.bmp") - 14))
le32() {  # a 32-bit little-endian number
  # shellcheck disable=SC2059 # the inner printf builds the escapes that the outer one turns into bytes
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
{
  printf '\x00\x00\x01\x00\x01\x00'
  printf '\x10\x10\x00\x00\x01\x00\x08\x00'; le32 $((dib_size + 64)); le32 22
  tail -c +15 "$work/icon.bmp" | head -c 8
  le32 32
  tail -c +27 "$work/icon.bmp"
  head -c 64 /dev/zero
} >icon.ico
