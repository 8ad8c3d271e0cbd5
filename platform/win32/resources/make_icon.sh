#!/usr/bin/env bash
# Writes the programs' icon, a red disc on black, as a Windows .ico file
# with 16, 32 and 48 pixel pictures (32-bit; the disc's edge blended from
# 4x4 samples a pixel), so that no picture need be kept in the sources.
#   make_icon.sh FILE
set -euo pipefail
out=${1:?usage: make_icon.sh FILE}
sizes=(16 32 48)
bytes=  # the file, as printf escapes

# Little-endian numbers of 1, 2 and 4 bytes.
put() {
  local value=$1 width=$2 k
  for ((k = 0; k < width; ++k)); do
    printf -v hex '\\x%02x' $((value >> 8 * k & 255))
    bytes+=$hex
  done
}

# The directory: one entry a picture, each picture after the last.
put 0 2; put 1 2; put ${#sizes[@]} 2
offset=$((6 + 16 * ${#sizes[@]}))
for n in "${sizes[@]}"; do
  size=$((40 + n * n * 4 + (n + 31) / 32 * 4 * n))
  put "$n" 1; put "$n" 1; put 0 1; put 0 1; put 1 2; put 32 2; put "$size" 4; put "$offset" 4
  offset=$((offset + size))
done

# Each picture: its header (twice the height, for the mask), the colours
# bottom row first, blue green red alpha, and an all-clear mask.
for n in "${sizes[@]}"; do
  mask_row=$(((n + 31) / 32 * 4))
  put 40 4; put "$n" 4; put $((2 * n)) 4; put 1 2; put 32 2; put 0 4
  put $((n * n * 4 + mask_row * n)) 4; put 0 4; put 0 4; put 0 4; put 0 4
  # In units of an eighth of a pixel: the centre of the picture, a radius
  # of 0.4 of its side, and samples at the centres of a 4x4 grid.
  centre=$((n * 4)) radius=$((n * 8 * 4 / 10))
  for ((y = n - 1; y >= 0; --y)); do
    for ((x = 0; x < n; ++x)); do
      inside=0
      for ((sy = 1; sy < 8; sy += 2)); do
        for ((sx = 1; sx < 8; sx += 2)); do
          dx=$((x * 8 + sx - centre)) dy=$((y * 8 + sy - centre))
          ((dx * dx + dy * dy > radius * radius)) || inside=$((inside + 1))
        done
      done
      printf -v hex '\\x00\\x00\\x%02x\\xff' $((inside * 255 / 16))
      bytes+=$hex
    done
  done
  for ((k = 0; k < n * mask_row; ++k)); do bytes+='\x00'; done
done

printf '%b' "$bytes" >"$out.part"
mv "$out.part" "$out"
