#!/usr/bin/env bash
# The layer check must catch an upward include: small trees where the
# foundation includes an engine header, and where the project document
# includes a header of the main frame (the document reaches the user
# through the prompter and hooks, never through the frame), each checked
# with the real table.
set -u
here=$(cd "$(dirname "$0")" && pwd)
trees=()
trap 'rm -rf "${trees[@]}"' EXIT

# plant FILE INCLUDE...: a tree whose FILE includes each INCLUDE (made as an
# empty header); the tree's folder is in $tree.
plant() {
  tree=$(mktemp -d)
  trees+=("$tree")
  local file=$1 inc
  shift
  mkdir -p "$tree/$(dirname "$file")"
  : >"$tree/$file"
  for inc in "$@"; do
    mkdir -p "$tree/$(dirname "$inc")"
    echo '#pragma once' >"$tree/$inc"
    printf '#include "%s"\n' "$inc" >>"$tree/$file"
  done
}

# expect_reported MESSAGE: the check of $tree fails with MESSAGE.
expect_reported() {
  local out status
  out=$(bash "$here/layers.sh" "$tree" "$here/layers.txt")
  status=$?
  echo "$out"
  if [[ $status -ne 1 || $out != *"$1"* ]]; then
    echo "the planted upward include was not reported: $1"
    exit 1
  fi
}

plant packages/core/Planted.cpp packages/core/Fine.h engine/ZEL.h
expect_reported "packages/core/Planted.cpp:2: packages/core (core) includes engine/ZEL.h (engine)"

plant app/document/Planted.cpp app/core/Prompter.h app/frame/ZELAppFrame.h
expect_reported "app/document/Planted.cpp:2: app/document (document) includes app/frame/ZELAppFrame.h (frame)"
