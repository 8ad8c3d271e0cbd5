#!/usr/bin/env bash
# Runs the real program on a private Xvfb for a long time (default 600 s) and
# samples its resident memory every 10 s, to show that it stays flat.
#
#   bench/soak.sh [BUILD_DIR] [SECONDS]     (defaults: build/gcc-release, 600)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/gcc-release}" && pwd)
seconds=${2:-600}
# shellcheck source=bench/xvfb.sh
. "$root/bench/xvfb.sh"

mkfifo "$work/keys"
"$build/planeten" <"$work/keys" >/dev/null &
pid=$!
exec {keys}>"$work/keys"

echo "seconds  RSS kB"
samples=()
for ((t = 10; t <= seconds; t += 10)); do
  sleep 10
  rss=$(awk '/VmRSS/ {print $2}' /proc/"$pid"/status)
  samples+=("$rss")
  echo "$t $rss"
done
printf 'q' >&"$keys"
wait "$pid"
echo "exit status $?"
printf '%s\n' "${samples[@]}" | awk '
  NR == 1 { first = $1; low = $1; high = $1 }
  { last = $1; if ($1 < low) low = $1; if ($1 > high) high = $1 }
  END { printf "RSS after 10 s %d kB, at the end %d kB, range %d to %d kB (%+d kB)\n", first, last, low, high, last - first }'
