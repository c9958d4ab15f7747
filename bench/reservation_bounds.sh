#!/bin/sh
# What bounding the threads' reservations costs: the Release program's
# --make-all on the benches' large set (24 photographs of 3000 x 2000, the
# set of bench/make_all.sh), pinned with taskset to 2 and to 8 cores, with and
# without a display, each way in turn (A B C B C A C A B ..., so that a
# change in the machine's load falls on all alike):
#   policy     the program's own choice (MALLOC_ARENA_MAX and LP_NUM_THREADS
#              unset: without a limit, the C library's and the driver's
#              defaults; under one, the bounds of platform/ReservationBounds.h)
#   old_bound  the bound of every run before (MALLOC_ARENA_MAX=4
#              LP_NUM_THREADS=0)
#   defaults   the C library's and the driver's defaults (MALLOC_ARENA_MAX=64
#              LP_NUM_THREADS=<cores>)
# Then, once each way, the peak address space (VmPeak) of an 8-core run, and
# the runs refused for want of memory: the example (17 photographs of
# 640 x 480) under prlimit --as of 250, 300 and 400 MiB on 2 and 3 cores,
# with the processor seconds (user + system) each took to end.
# Prints one JSON object: per display (none: the toolkit's offscreen
# platform; xvfb) and core count, per way the median wall seconds with the
# spread, the median processor seconds and the median peak resident memory,
# and the ratio of each way's median to the defaults'; "reserved_mb" per way;
# "refused" per way, core count and limit.
#
# usage: bench/reservation_bounds.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  a Release build folder with program/tavo3d and
#              tools/render-fixture (the bench or dev preset)
#   WORK_DIR   where the photographs and outputs go (a new folder under /tmp
#              when not given; kept, so that a second run skips the renders)
# Environment: RUNS (5) runs per way, display and core count; CORES ("2 8");
# DISPLAYS ("none xvfb"); WAYS ("policy old_bound defaults"); FIRST_CORE (0)
# the first core a run is pinned to; REFUSED_WAYS ("policy": the old bound's
# refused runs take minutes each, add old_bound to see them); LIMITS
# ("250 300 400", MiB); REFUSED_CORES ("2 3"); STOP_AFTER (300) the seconds
# after which a refused run is stopped (SIGTERM; "stopped": true). Without
# a display the xvfb runs share one Xvfb server (bench/display.sh), not
# pinned with the program. About 13 minutes on an 8-core machine with
# the defaults (the renders, done once, take about a minute more).
set -eu
build=${1:?usage: reservation_bounds.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d /tmp/tavo-reservation-XXXXXX)}
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
cores=${CORES:-2 8}
displays=${DISPLAYS:-none xvfb}
ways=${WAYS:-policy old_bound defaults}
pin_from=${FIRST_CORE:-0}
refused_ways=${REFUSED_WAYS-policy}
limits=${LIMITS:-250 300 400}
refused_cores=${REFUSED_CORES:-2 3}
stop_after=${STOP_AFTER:-300}
program="$build/program/tavo3d"
. "$root/bench/display.sh"
. "$root/bench/stats.sh"
xvfb=$DISPLAY
mkdir -p "$work/large" "$work/doll" "$work/runs"

"$root/bench/render_rings.sh" "$build/tools/render-fixture" "$work/large" jpg --albedo hue,1,0,0,4 \
  --card 50,70,170,0.15 --table 160,160,156 --supersample 2 --noise 1.5 --blur 0.8 --exif-focal 35 \
  --exif-35mm 35 --exif-sensor 36
for n in $(seq 1 17); do
  cp "$root/Examples/Doll/$(printf 'doll_%05d.jpg' "$n")" "$work/doll/"
done

# The cores list of a run on n cores.
pin_list() {
  if [ "$1" -gt 1 ]; then echo "$pin_from-$((pin_from + $1 - 1))"; else echo "$pin_from"; fi
}

# Runs the program one way: WAY CORES DISPLAY SET NAME [PREFIX...]; GNU
# time's figures (wall, user, system seconds, peak resident KB) go to
# NAME.time, the exit to NAME.exit.
run_way() {
  way=$1 n=$2 shown=$3 set=$4 name=$5
  shift 5
  # env's options (the variables taken out) come before its assignments.
  case $way in
    policy) unset_vars="-u MALLOC_ARENA_MAX -u LP_NUM_THREADS" set_vars="" ;;
    old_bound) unset_vars="" set_vars="MALLOC_ARENA_MAX=4 LP_NUM_THREADS=0" ;;
    defaults) unset_vars="" set_vars="MALLOC_ARENA_MAX=64 LP_NUM_THREADS=$n" ;;
    *) echo "reservation_bounds.sh: no way $way" >&2; exit 2 ;;
  esac
  if [ "$shown" = xvfb ]; then
    set_vars="$set_vars DISPLAY=$xvfb"
  else
    unset_vars="$unset_vars -u DISPLAY"
  fi
  out="$work/runs/$name"
  rm -rf "$out"
  mkdir -p "$out"
  set -- "$@" "$program" --make-all "$out/model.dae" --save "$out/model.zel"
  for f in "$work/$set"/*.jpg; do set -- "$@" "$f"; done
  code=0
  # shellcheck disable=SC2086
  env $unset_vars $set_vars /usr/bin/time -f '%e %U %S %M' -o "$out.time" taskset -c "$(pin_list "$n")" "$@" \
    > "$out.json" 2> "$out.log" || code=$?
  echo "$code" > "$out.exit"
}

# A figure of the runs NAME-1 .. NAME-RUNS: FIELD of GNU time's line (awk).
figure() {
  name=$1 field=$2
  r=1
  while [ "$r" -le "$runs" ]; do
    tail -n 1 "$work/runs/$name-$r.time" | awk "{ print $field }"
    r=$((r + 1))
  done
}

printf '{"units": "seconds; MB", "runs": %s, "views": 24, "image": [3000, 2000], "main_job": {' "$runs"
first_display=1
for shown in $displays; do
  [ $first_display -eq 1 ] || printf ', '
  first_display=0
  printf '"%s": {' "$shown"
  first_core=1
  for n in $cores; do
    r=1
    order=$(echo $ways)
    while [ "$r" -le "$runs" ]; do
      for way in $order; do
        name="$shown-$n-$way-$r"
        run_way "$way" "$n" "$shown" large "$name"
        if [ "$(cat "$work/runs/$name.exit")" != 0 ]; then
          echo "reservation_bounds.sh: run $name failed (see $work/runs/$name.log)" >&2
          exit 1
        fi
      done
      # Each round starts with the next way, so that no way always follows
      # the same one.
      case $order in *" "*) order="${order#* } ${order%% *}" ;; esac
      r=$((r + 1))
    done
    [ $first_core -eq 1 ] || printf ', '
    first_core=0
    printf '"%s": {' "$n"
    reference=null
    case " $ways " in *" defaults "*) reference=$(figure "$shown-$n-defaults" '$1' | median) ;; esac
    first_way=1
    for way in $ways; do
      [ $first_way -eq 1 ] || printf ', '
      first_way=0
      wall=$(figure "$shown-$n-$way" '$1' | median)
      printf '"%s": {"wall_s": %s, "cpu_s": %s, "peak_mb": %s, "over_defaults": %s}' "$way" \
        "$(figure "$shown-$n-$way" '$1' | stats)" "$(figure "$shown-$n-$way" '$2 + $3' | median)" \
        "$(figure "$shown-$n-$way" '$4 / 1024' | median)" \
        "$(awk -v a="$wall" -v b="$reference" 'BEGIN { if (b == "null" || b == 0) print "null"; else printf "%.3f", a / b }')"
    done
    printf '}'
  done
  printf '}'
done
printf '}'

# The peak address space of one 8-core run each way, without a display:
# the program's VmPeak, read until it ends.
printf ', "reserved_mb": {'
first_way=1
for way in $ways; do
  [ $first_way -eq 1 ] || printf ', '
  first_way=0
  name="reserved-$way"
  rm -f "$work/runs/$name.vmpeak"
  run_way "$way" 8 none large "$name" sh -c 'exec "$@" & child=$!
    while kill -0 $child 2> /dev/null; do
      sed -n "s/^VmPeak:[[:space:]]*\([0-9]*\) kB/\1/p" /proc/$child/status 2> /dev/null > "$0.tmp"
      [ -s "$0.tmp" ] && mv "$0.tmp" "$0"
      sleep 0.05
    done
    wait $child
    code=$?
    rm -f "$0.tmp"
    exit $code' "$work/runs/$name.vmpeak"
  peak=null
  [ -s "$work/runs/$name.vmpeak" ] && peak=$(awk '{ printf "%.0f", $1 / 1024 }' "$work/runs/$name.vmpeak")
  printf '"%s": %s' "$way" "$peak"
done
printf '}'

# The refused runs: processor seconds until the run ended, its exit and its
# last line.
printf ', "refused": {"views": 17, "image": [640, 480], "units": "processor seconds (user + system)"'
for way in $refused_ways; do
  printf ', "%s": {' "$way"
  first_core=1
  for n in $refused_cores; do
    [ $first_core -eq 1 ] || printf ', '
    first_core=0
    printf '"%s": {' "$n"
    first_limit=1
    for mib in $limits; do
      [ $first_limit -eq 1 ] || printf ', '
      first_limit=0
      name="refused-$way-$n-$mib"
      run_way "$way" "$n" none doll "$name" timeout "$stop_after" prlimit --as=$((mib * 1048576))
      code=$(cat "$work/runs/$name.exit")
      stopped=false
      [ "$code" = 124 ] && stopped=true
      cause=$(tail -n 1 "$work/runs/$name.log" | sed 's/\\/\\\\/g; s/"/\\"/g' | cut -c1-160)
      printf '"%s": {"cpu_s": %s, "wall_s": %s, "exit": %s, "stopped": %s, "last_line": "%s"}' "$mib" \
        "$(tail -n 1 "$work/runs/$name.time" | awk '{ printf "%.2f", $2 + $3 }')" \
        "$(tail -n 1 "$work/runs/$name.time" | awk '{ printf "%.2f", $1 }')" "$code" "$stopped" "$cause"
    done
    printf '}'
  done
  printf '}'
done
printf '}, "work": "%s"}\n' "$work"
