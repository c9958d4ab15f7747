#!/bin/sh
# Make All on every core: the Release program's --make-all on a rendered set
# of 24 photographs of 3000 x 2000 (JPEG, no masks: a sphere and a box on the
# mat in front of a backdrop card, two rings of twelve at 25 and 45 degrees)
# and on the bundled example (17 photographs of 640 x 480), each pinned with
# taskset to 1, 2 and 8 cores, RUNS times. Prints one JSON object: per set and
# core count the median wall-clock seconds with the spread (least, most), the
# median peak resident memory (MB), and per queued command (40004 photographs
# and cameras, 40103 masks, 40104 wireframe and optimisation, 40106 texture,
# 40005 export) the median seconds and processor seconds (all threads), so
# that a stage's CPU use is cpu_s / s.
#
# usage: bench/make_all.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  a Release build folder with program/tavo3d and tools/render-fixture
#   WORK_DIR   where the photographs and outputs go (a new folder under /tmp
#              when not given; kept, so that a second run skips the renders)
# Environment: RUNS (3) runs per set and core count; CORES ("1 2 8") the core
# counts; FIRST_CORE (0) the first of the cores a run is pinned to; SETS
# ("large doll") the sets. Without a display the runs share one Xvfb server
# (bench/display.sh), started once and not pinned with the program.
set -eu
build=${1:?usage: make_all.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d /tmp/tavo-make-all-XXXXXX)}
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
cores=${CORES:-1 2 8}
sets=${SETS:-large doll}
pin_from=${FIRST_CORE:-0}
render="$build/tools/render-fixture"
. "$root/bench/display.sh"
. "$root/bench/stats.sh"
mkdir -p "$work/large" "$work/doll"

"$root/bench/render_rings.sh" "$render" "$work/large" jpg --albedo hue,1,0,0,4 --card 50,70,170,0.15 \
  --table 160,160,156 --supersample 2 --noise 1.5 --blur 0.8 --exif-focal 35 --exif-35mm 35 --exif-sensor 36
for n in $(seq 1 17); do
  cp "$root/Examples/Doll/$(printf 'doll_%05d.jpg' "$n")" "$work/doll/"
done

# One run: the program's JSON line to RUN.json, GNU time's figures to RUN.time.
run_once() {
  set=$1 list=$2 run=$3
  shift 3
  out="$work/out-$run"
  mkdir -p "$out"
  set --
  for f in "$work/$set"/*.jpg; do set -- "$@" "$f"; done
  taskset -c "$list" /usr/bin/time -f '%e %U %S %M' -o "$work/$run.time" "$build/program/tavo3d" \
    --make-all "$out/model.dae" --save "$out/model.zel" "$@" > "$work/$run.json" 2> "$work/$run.log"
}

# A command's figure from the JSON lines of the runs: KEY is seconds or cpu_seconds.
command_figure() {
  key=$1 id=$2
  shift 2
  for run in "$@"; do
    sed -n 's/.*"'"$key"'": {\([^}]*\)}.*/\1/p' "$work/$run.json" | tr ',' '\n' |
      sed -n 's/ *"'"$id"'": \([0-9.]*\).*/\1/p'
  done | median
}

printf '{"units": "seconds; MB", "runs": %s, "sets": {' "$runs"
first_set=1
for set in $sets; do
  [ $first_set -eq 1 ] || printf ', '
  first_set=0
  case $set in
    large) printf '"large": {"views": 24, "image": [3000, 2000], "cores": {' ;;
    *) printf '"doll": {"views": 17, "image": [640, 480], "cores": {' ;;
  esac
  first_core=1
  for n in $cores; do
    list=$pin_from
    [ "$n" -gt 1 ] && list="$pin_from-$((pin_from + n - 1))"
    names=""
    r=1
    while [ $r -le "$runs" ]; do
      name="$set-$n-$r"
      run_once "$set" "$list" "$name" || { echo "make_all.sh: run $name failed (see $work/$name.log)" >&2; exit 1; }
      names="$names $name"
      r=$((r + 1))
    done
    [ $first_core -eq 1 ] || printf ', '
    first_core=0
    printf '"%s": {"wall_s": %s, "cpu_s": %s, "peak_mb": %s, "stages": {' "$n" \
      "$(for x in $names; do awk '{ print $1 }' "$work/$x.time"; done | stats)" \
      "$(for x in $names; do awk '{ print $2 + $3 }' "$work/$x.time"; done | median)" \
      "$(for x in $names; do awk '{ print $4 / 1024 }' "$work/$x.time"; done | median)"
    first_stage=1
    for id in 40004 40103 40104 40106 40005; do
      [ $first_stage -eq 1 ] || printf ', '
      first_stage=0
      # shellcheck disable=SC2086
      printf '"%s": {"s": %s, "cpu_s": %s}' "$id" "$(command_figure seconds $id $names)" \
        "$(command_figure cpu_seconds $id $names)"
    done
    printf '}}'
  done
  printf '}}'
done
printf '}, "work": "%s"}\n' "$work"
