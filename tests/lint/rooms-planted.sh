#!/usr/bin/env bash
# The room check must catch a room library that links a room its layer may
# not include: the real table, with the printing linking the dialogs.
set -u
here=$(cd "$(dirname "$0")" && pwd)
links=$(mktemp)
trap 'rm -f "$links"' EXIT
printf '%s\n' 'core:' 'document: core' 'dialogs: document' 'printing: dialogs' 'wizards: dialogs' \
  'frame: wizards printing' >"$links"
out=$(bash "$here/rooms.sh" "$here/layers.txt" "$links")
status=$?
echo "$out"
expected="app/printing links the rooms [core dialogs document] but its layer includes the rooms [core document]"
if [[ $status -ne 1 || $out != *"$expected"* ]]; then
  echo "the planted link of a sibling room was not reported"
  exit 1
fi
