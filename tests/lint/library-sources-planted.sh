#!/usr/bin/env bash
# The library-sources check must catch a library that compiles a source of
# another library's folder (here mesh processing compiling a silhouette
# source), and pass the same listing without it.
set -u
here=$(cd "$(dirname "$0")" && pwd)
listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
cat >"$listing" <<'LIST'
tavo_surface|silhouette|silhouette/ZEL_SurfaceGeneration.cpp
tavo_modelling|mesh/processing|mesh/processing/ZEL_Decimation.cpp
tavo_mesh|mesh|mesh/ZELDecimator.cpp
LIST
bash "$here/library-sources.sh" "$listing" || { echo "a clean listing was refused"; exit 1; }
echo 'tavo_modelling|mesh/processing|silhouette/ZELMergeAll.cpp' >>"$listing"
echo 'tavo_mesh|mesh|mesh/processing/ZEL_Snake.cpp' >>"$listing"
out=$(bash "$here/library-sources.sh" "$listing")
status=$?
echo "$out"
for expected in "tavo_modelling (mesh/processing) compiles silhouette/ZELMergeAll.cpp of silhouette" \
                "tavo_mesh (mesh) compiles mesh/processing/ZEL_Snake.cpp of mesh/processing"; do
  if [[ $status -ne 1 || $out != *"$expected"* ]]; then
    echo "the planted source was not reported: $expected"
    exit 1
  fi
done
