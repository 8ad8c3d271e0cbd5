#!/usr/bin/env bash
# Whole-process timing of the recorder over a million frames, five runs each,
# medians beside a floor measured in the same run: copying the same table from
# a file to /dev/null (what the output alone costs).
#
#   bench/record_speed.sh [BUILD_DIR] [FRAMES]     (defaults: build/gcc-release, 1000000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/gcc-release}" && pwd)
frames=${2:-1000000}
recorder="$build/planeten-record"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$recorder" --frames "$frames" --csv "$work/table.csv"
bytes=$(stat -c %s "$work/table.csv")

# median_seconds COMMAND: the median wall time of five runs.
median_seconds() {
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s%N)
    bash -c "$1" >/dev/null
    end=$(date +%s%N)
    echo $((end - start))
  done | sort -n | sed -n 3p | awk '{ printf "%.3f", $1 / 1e9 }'
}

floor=$(median_seconds "cat '$work/table.csv' > /dev/null")
csv=$(median_seconds "'$recorder' --frames $frames --csv - > /dev/null")
draw=$(median_seconds "'$recorder' --frames $frames --draw --csv - > /dev/null")

echo "$frames frames, table of $((bytes / 1000000)) MB; medians of five runs"
printf '%-44s %8s s\n' "copying the table (floor)" "$floor"
printf '%-44s %8s s  %6.1fx floor\n' "planeten-record --csv -" "$csv" "$(echo "$csv $floor" | awk '{ print $1 / $2 }')"
printf '%-44s %8s s  %6.1fx floor\n' "planeten-record --draw --csv -" "$draw" "$(echo "$draw $floor" | awk '{ print $1 / $2 }')"
