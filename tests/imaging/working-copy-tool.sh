#!/usr/bin/env bash
# working-copy TOOL: a 2000 x 1600 photograph becomes a 1276 x 1020 copy,
# reported as JSON; a bad method is refused with the usage line.
set -euo pipefail
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
{ printf 'P6\n2000 1600\n255\n'; head -c $((2000 * 1600 * 3)) /dev/zero; } > "$dir/in.ppm"
json=$("$tool" "$dir/in.ppm" "$dir/out.ppm" --method 1)
echo "$json"
grep -q '"inputWidth":2000,"inputHeight":1600,"workingWidth":1276,"workingHeight":1020,"method":1,"resampled":true,"ms":' <<<"$json"
[[ $(head -c 15 "$dir/out.ppm") == $'P6\n1276 1020\n25' ]]
if "$tool" "$dir/in.ppm" "$dir/bad.ppm" --method x 2>/dev/null; then exit 1; fi
[[ ! -e $dir/bad.ppm ]]
