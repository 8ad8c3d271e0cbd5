#!/usr/bin/env bash
# Pictures of the course from the recorder's output: the paths of the three
# bodies (course.png, drawn by the recorder) and the total energy and the
# momentum against the frame (energy.png, plotted by gnuplot), with a short
# summary of how far they drift.
#
#   scripts/course.sh [BUILD_DIR] [OUT_DIR] [FRAMES]
#   (defaults: build/release, docs, 8000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
out=${2:-$root/docs}
frames=${3:-8000}
# The closest approach of the course, bodies 1 and 2 at 42.9 pixels.
closest=3669

if ! command -v gnuplot >/dev/null; then
  echo "course.sh: gnuplot is missing (Debian package gnuplot-nox)" >&2
  exit 1
fi
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/planeten-record" --frames "$frames" --energy "$work/energy.csv" --course "$out/course.png"

gnuplot <<PLOT
set terminal pngcairo size 900,640 font "sans,10"
set output "$out/energy.png"
set datafile separator ","
set key autotitle columnhead top left
set multiplot layout 2,1 title "Frames 0 to $frames"
set grid
set arrow from $closest, graph 0 to $closest, graph 1 nohead dashtype 2 linecolor rgb "gray40"
set label "closest approach" at $closest, graph 0.9 offset 0.5,0 textcolor rgb "gray40"
set ylabel "energy"
plot "$work/energy.csv" using 1:4 with lines linewidth 2 linecolor rgb "#b00000" title "total", \
     "" using 1:2 with lines linecolor rgb "#00a000" title "kinetic", \
     "" using 1:3 with lines linecolor rgb "#0000b0" title "potential"
set xlabel "frame"
set ylabel "momentum"
set key center right
plot "$work/energy.csv" using 1:5 with lines linewidth 2 linecolor rgb "#b06000" title "px", \
     "" using 1:6 with lines linewidth 2 linecolor rgb "#800080" title "py"
unset multiplot
PLOT

# How far the totals move: at the start, just before and after the close
# approach, and at the end.
awk -F, -v closest="$closest" -v last="$frames" '
  NR == 1 { next }
  { total[$1] = $4; px[$1] = $5; py[$1] = $6 }
  END {
    before = closest - 50; after = closest + 50
    printf "%-8s %14s %12s %12s\n", "frame", "total energy", "px", "py"
    n = split("0 " before " " after " " last, at, " ")
    for (k = 1; k <= n; ++k) {
      f = at[k]
      if (f in total) printf "%-8d %14.4f %12.5f %12.5f\n", f, total[f], px[f], py[f]
    }
  }' "$work/energy.csv"
echo "wrote $out/course.png and $out/energy.png"
