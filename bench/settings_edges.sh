#!/bin/sh
# Stored settings at their edges: the Release program's --make-all on the
# bundled example (17 photographs of 640 x 480) once with no stored settings
# (the control), once for each setting at the least and the most the Settings
# dialog offers (one key at a time; the surface error, which the dialog does
# not show, at the ends of the range it is read in and a tenth and a half
# of the way; each on/off setting off and on), once with every one of them at its least, once at
# its most, and once at its most but the decimation threshold (whose most
# ends the run at the wireframe) left at its default. The colours are left out: Make All draws nothing with them.
# Each run starts from a fresh settings file holding only its own keys and is
# stopped after LIMIT seconds. Prints one JSON object: per run the key, the
# value and its stored text, the wall-clock seconds, the exit status (null
# when the run was stopped at the limit), the model's triangles, the texture
# map (its size in pixels and mean brightness 0 to 255; "textured" when the
# mean is above 8, else "black", or "none" when no map was written) and, for
# a run that failed, its failure and cause from the error stream.
#
# The settings and their ranges are the rows that BUILD_DIR's
# tools/setting-rows prints (engine/ZELSettings.h): every stored setting the
# engine holds but the colours, at the ends of the range a user may type.
#
# usage: bench/settings_edges.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  a Release build folder with program/tavo3d and tools/setting-rows
#   WORK_DIR   where the settings files, models and logs go (a new folder
#              under /tmp when not given)
# Environment: LIMIT (600) seconds before a run is taken as a hang and
# stopped; CORES (2) the core count a run is pinned to; FIRST_CORE (0) the
# first of those cores. Needs ImageMagick's identify for the map's figures
# (scripts/bench-packages). Without a display the runs share one Xvfb server
# (bench/display.sh).
set -eu
build=${1:?usage: settings_edges.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d /tmp/tavo-settings-edges-XXXXXX)}
root=$(cd "$(dirname "$0")/.." && pwd)
limit=${LIMIT:-600}
cores=${CORES:-2}
first=${FIRST_CORE:-0}
list=$first
[ "$cores" -gt 1 ] && list="$first-$((first + cores - 1))"
command -v identify > /dev/null || { echo "settings_edges.sh: needs identify (ImageMagick)" >&2; exit 1; }
[ -x "$build/tools/setting-rows" ] || { echo "settings_edges.sh: needs $build/tools/setting-rows" >&2; exit 1; }
. "$root/bench/display.sh"
mkdir -p "$work"
photographs=""
for n in $(seq 1 17); do
  photographs="$photographs $root/Examples/Doll/$(printf 'doll_%05d.jpg' "$n")"
done
company="Brelmont, Inc."
file="Zovrin Tavo 3D CX.conf"

# The rows: stored key, kind, least and most a user may type, whether the
# engine holds it; one line each, for the rows the store keeps.
rows=$("$build/tools/setting-rows" |
  sed -n 's/.*"stored_key": "\([^"]*\)".*"kind": "\([a-z_]*\)".*"typed": \[\([^,]*\), \([^]]*\)\].*"engine": \([a-z]*\).*/\1 \2 \3 \4 \5/p')
# The settings: key, kind (real: stored times 65536; whole; flag), least,
# most. The maximum surface error has runs of its own below.
settings=$(echo "$rows" | awk '$5 == "true" && $2 != "colour" && $1 != "MaxSurfaceError" {
  kind = $2; if (kind == "precise_real") kind = "real"; print $1, kind, $3, $4 }')
error_range=$(echo "$rows" | awk '$1 == "MaxSurfaceError" { print $3, $4 }')
if [ -z "$settings" ] || [ -z "$error_range" ]; then echo "settings_edges.sh: no rows from setting-rows" >&2; exit 1; fi
error_least=${error_range% *}
error_most=${error_range#* }

stored() {
  case $1 in
    real) awk -v v="$2" 'BEGIN { printf "%d", v * 65536 + 0.5 }' ;;
    *) printf '%s' "$2" ;;
  esac
}

first_run=1
# One run: name, then KEY=VALUE=STORED lines on standard input for its file.
run_once() {
  name=$1 key=$2 value=$3 text=$4
  config="$work/config-$name" out="$work/out-$name"
  rm -rf "$config" "$out"
  mkdir -p "$config/$company" "$out"
  { echo "[Settings]"; cat; } > "$config/$company/$file"
  start=$(date +%s.%N)
  status=0
  # shellcheck disable=SC2086
  XDG_CONFIG_HOME="$config" timeout -s KILL "$limit" taskset -c "$list" "$build/program/tavo3d" \
    --make-all "$out/model.dae" $photographs > "$work/$name.json" 2> "$work/$name.log" || status=$?
  seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  exit_text=$status
  [ "$status" -eq 137 ] && exit_text=null
  triangles=$(sed -n 's/.*"triangles": \([0-9]*\).*/\1/p' "$work/$name.json")
  map="\"none\""
  if [ -f "$out/model.jpg" ]; then
    map=$(identify -format '%w %h %[fx:255*mean]' "$out/model.jpg" |
      awk '{ printf "{\"pixels\": [%d, %d], \"mean\": %.1f, \"looks\": \"%s\"}", $1, $2, $3, ($3 > 8 ? "textured" : "black") }')
  fi
  cause=null
  if [ "$status" -eq 137 ]; then
    cause="\"stopped after $limit s\""
  elif [ "$status" -ne 0 ]; then
    # The failure line and the lines of its cause after it (else the last line).
    cause=$( { sed -n '/make-all failed/,$p' "$work/$name.log" | grep . || tail -n 1 "$work/$name.log"; } |
      sed 's/\\/\\\\/g; s/"/\\"/g; s/\t/ /g' | awk '{ printf "%s%s", (NR > 1 ? " / " : ""), $0 }')
    cause="\"$cause\""
  fi
  [ $first_run -eq 1 ] || printf ',\n'
  first_run=0
  printf '  {"key": "%s", "value": "%s", "stored": "%s", "s": %s, "exit": %s, "triangles": %s, "map": %s, "cause": %s}' \
    "$key" "$value" "$text" "$seconds" "$exit_text" "${triangles:-null}" "$map" "$cause"
}

printf '{"units": "seconds; triangles; map pixels and mean brightness 0 to 255", "limit_s": %s, "cores": %s, "runs": [\n' \
  "$limit" "$cores"
run_once control "(none)" "" "" < /dev/null
echo "$settings" | while read -r key kind least most; do
  for value in $least $most; do
    text=$(stored "$kind" "$value")
    echo "$key=$text" | run_once "one-$key-$value" "$key" "$value" "$text"
  done
done
for value in $error_least $(awk -v a="$error_least" -v b="$error_most" 'BEGIN { print a + (b - a) / 10, a + (b - a) / 2 }') $error_most; do
  text=$(stored real "$value")
  echo "MaxSurfaceError=$text" | run_once "one-MaxSurfaceError-$value" MaxSurfaceError "$value" "$text"
done
# The threshold at its most stops the wireframe, so a last run has every
# other setting at its most and the threshold at its default.
for end in least most most-but-threshold; do
  echo "$settings" | while read -r key kind least most; do
    if [ "$end" = least ]; then value=$least; else value=$most; fi
    [ "$end" = most-but-threshold ] && [ "$key" = DecimationThreshold ] && continue
    echo "$key=$(stored "$kind" "$value")"
  done > "$work/all-$end.lines"
  if [ "$end" = least ]; then value=$error_least; else value=$error_most; fi
  echo "MaxSurfaceError=$(stored real "$value")" >> "$work/all-$end.lines"
  run_once "all-$end" "(all)" "$end" "" < "$work/all-$end.lines"
done
printf '\n], "work": "%s"}\n' "$work"
