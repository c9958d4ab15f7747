#!/bin/sh
# Make All beside a large settings file: the Release program's --make-all on
# the bundled example (17 photographs of 640 x 480), once with the settings
# file that a first run leaves (the control) and once with the same file
# holding KEYS (200000) more keys in its "Settings" section, alternately,
# RUNS times each, pinned with taskset to CORES cores. Each run starts from a
# fresh copy of its settings file (the program writes its settings at exit).
# Prints one JSON object: per case the median wall-clock seconds with the
# spread (least, most) and the median peak resident memory (MB), the file's
# size (MB), and the ratio of the medians (large / control), which should be
# near 1: the settings are read once per start.
#
# usage: bench/settings_store.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  a Release build folder with program/tavo3d
#   WORK_DIR   where the settings files and outputs go (a new folder under
#              /tmp when not given)
# Environment: RUNS (3) runs per case; KEYS (200000) the extra keys; CORES (2)
# the core count; FIRST_CORE (0) the first core a run is pinned to. Without a
# display the runs share one Xvfb server (bench/display.sh).
set -eu
build=${1:?usage: settings_store.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d /tmp/tavo-settings-store-XXXXXX)}
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
keys=${KEYS:-200000}
cores=${CORES:-2}
first=${FIRST_CORE:-0}
list=$first
[ "$cores" -gt 1 ] && list="$first-$((first + cores - 1))"
. "$root/bench/display.sh"
mkdir -p "$work"
photographs=""
for n in $(seq 1 17); do
  photographs="$photographs $root/Examples/Doll/$(printf 'doll_%05d.jpg' "$n")"
done
company="Brelmont, Inc."
file="Zovrin Tavo 3D CX.conf"

# One run with the settings file $2 (empty: none): GNU time's figures to
# $work/$1.time.
run_once() {
  name=$1 settings=$2
  config="$work/config-$name"
  rm -rf "$config" "$work/out-$name"
  mkdir -p "$config/$company" "$work/out-$name"
  [ -n "$settings" ] && cp "$settings" "$config/$company/$file"
  # shellcheck disable=SC2086
  XDG_CONFIG_HOME="$config" taskset -c "$list" /usr/bin/time -f '%e %M' -o "$work/$name.time" \
    "$build/program/tavo3d" --make-all "$work/out-$name/model.dae" $photographs \
    > "$work/$name.json" 2> "$work/$name.log"
}

# The control: the settings file a first run leaves behind.
run_once first ""
cp "$work/config-first/$company/$file" "$work/control.conf"
# The large file: the same keys, and KEYS more in the same section.
awk -v keys="$keys" '{ print } /^\[Settings\]$/ { for (k = 1; k <= keys; ++k) printf "Unused%06d=%d\n", k, k }' \
  "$work/control.conf" > "$work/large.conf"

r=1
while [ $r -le "$runs" ]; do
  for case in control large; do
    run_once "$case-$r" "$work/$case.conf" ||
      { echo "settings_store.sh: run $case-$r failed (see $work/$case-$r.log)" >&2; exit 1; }
  done
  r=$((r + 1))
done

stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "{\"median\": %.2f, \"least\": %.2f, \"most\": %.2f}", m, v[1], v[NR] }'
}
median() {
  sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
figures() {
  for r in $(seq 1 "$runs"); do awk "{ print \$$2 }" "$work/$1-$r.time"; done
}
control_s=$(figures control 1 | median)
large_s=$(figures large 1 | median)
printf '{"units": "seconds; MB", "runs": %s, "cores": %s, "photographs": 17, "keys": %s, "file_mb": %s, ' \
  "$runs" "$cores" "$keys" "$(wc -c < "$work/large.conf" | awk '{ printf "%.2f", $1 / 1048576 }')"
printf '"control": {"wall_s": %s, "peak_mb": %s}, ' "$(figures control 1 | stats)" \
  "$(figures control 2 | awk '{ print $1 / 1024 }' | median)"
printf '"large": {"wall_s": %s, "peak_mb": %s}, ' "$(figures large 1 | stats)" \
  "$(figures large 2 | awk '{ print $1 / 1024 }' | median)"
printf '"ratio": %s, "work": "%s"}\n' "$(awk -v a="$large_s" -v b="$control_s" 'BEGIN { printf "%.2f", a / b }')" "$work"
