#!/usr/bin/env bash
# The layer check must catch an upward include: a small tree where the
# foundation includes an engine header, checked with the real table.
set -u
here=$(cd "$(dirname "$0")" && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/packages/core" "$tree/engine"
echo '#pragma once' >"$tree/engine/ZEL.h"
printf '#include "core/Fine.h"\n#include "engine/ZEL.h"\n' >"$tree/packages/core/Planted.cpp"
echo '#pragma once' >"$tree/packages/core/Fine.h"
out=$(bash "$here/layers.sh" "$tree" "$here/layers.txt")
status=$?
echo "$out"
if [[ $status -ne 1 || $out != *"packages/core/Planted.cpp:2: packages/core (core) includes engine/ZEL.h (engine)"* ]]; then
  echo "the planted upward include was not reported"
  exit 1
fi
