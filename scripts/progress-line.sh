#!/usr/bin/env bash
# Turns ninja's "[n/m] ..." lines on standard input into one progress line that rewrites itself:
#   cmake --build build | progress-line.sh building
# Read line by line as they come (awk implementations may read ahead in blocks).
set -uo pipefail
label=${1:-progress}
shown=false
while IFS= read -r line; do
  if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
    done_steps=${BASH_REMATCH[1]} all_steps=${BASH_REMATCH[2]}
    printf '\r  %s: %s of %s steps (%d%%)   ' "$label" "$done_steps" "$all_steps" $((100 * done_steps / all_steps))
    shown=true
  fi
done
$shown && echo
exit 0
