#!/bin/sh
# The benches' large rendered set: 24 photographs of 3000 x 2000 of a sphere
# and a box on the mat, two rings of twelve at 25 and 45 degrees of
# elevation (names eEE-aAAA.EXT), rendered three at a time. Skips the set
# when its last photograph exists.
#
# usage: bench/render_rings.sh RENDER_TOOL OUT_DIR EXT [OPTION ...]
#   RENDER_TOOL  tools/render-fixture of a build folder
#   OUT_DIR      the folder the photographs go to (created)
#   EXT          png or jpg
#   OPTION       further render-fixture options, the same for every photograph
set -eu
render=${1:?usage: render_rings.sh RENDER_TOOL OUT_DIR EXT [OPTION ...]}
out=${2:?usage: render_rings.sh RENDER_TOOL OUT_DIR EXT [OPTION ...]}
ext=${3:?usage: render_rings.sh RENDER_TOOL OUT_DIR EXT [OPTION ...]}
shift 3
mkdir -p "$out"
[ -f "$out/e45-a339.$ext" ] && exit 0

# The common options, then the caller's, each quoted for the shell of xargs.
options="--size 3000x2000 --sphere 0,0,0.3,0.3 --box 0.25,0,0.12,0.1,0.1,0.12"
for option in "$@"; do
  options="$options '$option'"
done
list=$(mktemp)
trap 'rm -f "$list"' EXIT
for elevation in 25 45; do
  k=0
  while [ $k -lt 12 ]; do
    azimuth=$((30 * k + elevation / 5))
    name=$(printf 'e%02d-a%03d.%s' "$elevation" "$azimuth" "$ext")
    echo "'$render' '$out/$name' --azimuth $azimuth --elevation $elevation $options > /dev/null" >> "$list"
    k=$((k + 1))
  done
done
xargs -P 3 -I{} sh -c '{}' < "$list"
