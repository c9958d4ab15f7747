#!/bin/sh
# The main job's cost: the Release program's Make All front on the bundled
# example (17 photographs of 640 x 480), then on the same photographs the
# same road through the developer tools (build-model with all its stages and
# --save, then export-model to COLLADA); the difference is the shell's cost
# (windows, wizards, the document). Prints one JSON object: per run its
# wall-clock seconds and peak resident memory (MB), the program's seconds
# per queued command from its JSON line (40004 photographs and cameras, 40103
# masks, 40104 wireframe and optimisation, 40106 texture, 40005 export), and
# build-model's milliseconds per stage.
#
# usage: bench/main_job.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  a Release build folder with program/tavo3d, tools/build-model
#              and tools/export-model (the bench or dev preset)
#   WORK_DIR   where the outputs go (a new folder under /tmp when not given)
# Without a display the program runs on an Xvfb server started for the bench
# (bench/display.sh), whose start is not timed.
set -eu
build=${1:?usage: main_job.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d /tmp/tavo-main-job-XXXXXX)}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$work/program" "$work/tools" "$work/photographs"
. "$root/bench/display.sh"
for n in $(seq 1 17); do
  cp "$root/Examples/Doll/$(printf 'doll_%05d.jpg' "$n")" "$work/photographs/"
done

# The program: its JSON line to program.json, GNU time's figures to program.time.
set --
for f in "$work"/photographs/doll_*.jpg; do set -- "$@" "$f"; done
/usr/bin/time -f '%e %M' -o "$work/program.time" "$build/program/tavo3d" --make-all "$work/program/doll.dae" \
  --save "$work/program/doll.zel" "$@" > "$work/program.json" 2> "$work/program.log"

# The tools on the same photographs.
/usr/bin/time -f '%e %M' -o "$work/build-model.time" "$build/tools/build-model" \
  --stages cameras,masks,optimise,texture --save "$work/tools/doll.zel" "$work/photographs" \
  > "$work/build-model.json" 2> "$work/build-model.log"
/usr/bin/time -f '%e %M' -o "$work/export-model.time" "$build/tools/export-model" --per-map \
  "$work/tools/doll.zel" "$work/tools/doll.dae" > "$work/export-model.json" 2> "$work/export-model.log"

figures() {
  read -r wall kb < "$work/$1.time"
  printf '{"wall_s": %s, "peak_mb": %.1f}' "$wall" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')"
}
# A stage's milliseconds: its record's "ms" (the optimise record names its
# units first).
stage_ms() {
  sed -n 's/.*"'"$1"'": {\("units": "[^"]*", \)\{0,1\}"ms": \([0-9.]*\).*/\2/p' "$work/build-model.json" | head -n 1
}
seconds=$(sed -n 's/.*"seconds": \({[^}]*}\).*/\1/p' "$work/program.json")
printf '{"views": 17, "image": [640, 480], "units": "seconds; MB; build-model stages in ms",'
printf ' "program": {"run": %s, "seconds": %s},' "$(figures program)" "${seconds:-null}"
printf ' "tools": {"build_model": %s, "export_model": %s, "stages_ms": {' "$(figures build-model)" \
  "$(figures export-model)"
first=1
for stage in cameras masks optimise texture; do
  [ $first -eq 1 ] || printf ', '
  first=0
  printf '"%s": %s' "$stage" "$(stage_ms "$stage")"
done
printf '}}, "work": "%s"}\n' "$work"
