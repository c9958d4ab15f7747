#!/usr/bin/env bash
# Fails when a library compiles a source of another library's folder.
# Usage: library-sources.sh LISTING
# LISTING: one line per compiled source, "library|folder|source", the
# library's folder (where it is defined) and the source relative to the
# repository root. A source belongs to the longest library folder that holds
# it; it must be its own library's folder.
set -u
listing=${1:?usage: library-sources.sh LISTING}
[[ -r $listing ]] || { echo "no listing: $listing"; exit 2; }
awk -F'|' '
NR == FNR { if (NF == 3) folders[$2] = 1; next }
NF != 3 { print "bad listing line: " $0; bad_listing = 1; exit 2 }
{
  n = split($3, parts, "/"); owner = ""; path = ""
  for (i = 1; i < n; i++) {
    path = path (i > 1 ? "/" : "") parts[i]
    if (path in folders) owner = path
  }
  if (owner == "" && ("." in folders)) owner = "."
  checked++
  if (owner == $2) next
  printf "%s (%s) compiles %s of %s\n", $1, $2, $3, owner == "" ? "no library folder" : owner
  bad++
}
END {
  if (bad_listing) exit 2
  if (bad) { printf "%d source(s) compiled outside their library folder\n", bad; exit 1 }
  printf "%d sources are compiled by their folder'"'"'s libraries\n", checked
}' "$listing" "$listing"
