#!/bin/sh
# The whole road on one rendered set: 24 photographs of 3000 x 2000 (two rings
# of twelve at 25 and 45 degrees) of a sphere and a box on the mat, each PNG
# with the object mask as its alpha, then build-model one stage per run
# (cameras, wireframe, texture), each run reading the project the run before
# saved. Prints one JSON object: per stage the tool's wall-clock seconds, the
# run's processor seconds and its peak resident memory (MB, of the whole
# run: loading the project included).
#
# usage: bench/whole_road.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  a build folder with tools/build-model and tools/render-fixture
#   WORK_DIR   where the photographs and the project go (a new folder under
#              /tmp when not given; kept, so that a second run skips the renders)
set -eu
build=${1:?usage: whole_road.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d /tmp/tavo-whole-road-XXXXXX)}
render="$build/tools/render-fixture"
model="$build/tools/build-model"
mkdir -p "$work/photos"

"$(dirname "$0")/render_rings.sh" "$render" "$work/photos" png --albedo hue --alpha-mask \
  --supersample 2 --noise 2 --blur 0.8

# One stage: the tool's JSON to STAGE.json, GNU time's figures to STAGE.time.
run_stage() {
  stage=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$work/$stage.time" "$model" --stages "$stage" "$@" > "$work/$stage.json"
}
run_stage cameras --save "$work/set.zel" "$work/photos"
run_stage wireframe --save "$work/set.zel" "$work/set.zel"
run_stage texture "$work/set.zel"

printf '{"views": 24, "image": [3000, 2000], "units": "seconds; MB", "stages": {'
first=1
for stage in cameras wireframe texture; do
  ms=$(sed -n 's/.*"'"$stage"'": {"ms": \([0-9.]*\).*/\1/p' "$work/$stage.json" | head -n 1)
  read -r wall user system kb < "$work/$stage.time"
  [ $first -eq 1 ] || printf ', '
  first=0
  printf '"%s": {"tool_s": %s, "run_wall_s": %s, "cpu_s": %.2f, "peak_mb": %.1f}' "$stage" \
    "$(awk -v m="${ms:-0}" 'BEGIN { printf "%.2f", m / 1000 }')" "$wall" \
    "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')"
done
printf '}, "work": "%s"}\n' "$work"
