#!/usr/bin/env bash
# The shell's rooms link as the layer table orders them: for each room of
# app/, the rooms its library links (directly or through another room) are
# exactly the rooms its layer may include.
# Usage: rooms.sh TABLE LINKS, where LINKS has a line "room: room..." per
# room library with the rooms it links directly (written by the build).
set -u
table=$1 links=$2
[[ -r $table && -r $links ]] || { echo "usage: rooms.sh TABLE LINKS"; exit 2; }
awk -v tablefile="$table" '
# closure(graph, node): the nodes reached from node (not itself unless on a loop), space separated.
function closure(kind, node,    stack, top, seen, out, o, n, g, i) {
  top = 0; out = ""
  n = split(edges[kind, node], g, " ")
  for (i = 1; i <= n; i++) stack[++top] = g[i]
  while (top > 0) {
    o = stack[top--]
    if (o in seen) continue
    seen[o] = 1
    out = out " " o
    n = split(edges[kind, o], g, " ")
    for (i = 1; i <= n; i++) stack[++top] = g[i]
  }
  return out
}
# Only the rooms among words, sorted.
function rooms_only(words,    n, w, i, j, k, r, t) {
  n = split(words, w, " "); k = 0
  for (i = 1; i <= n; i++) if (w[i] in isroom) r[++k] = w[i]
  for (i = 2; i <= k; i++) for (j = i; j > 1 && r[j - 1] > r[j]; j--) { t = r[j]; r[j] = r[j - 1]; r[j - 1] = t }
  words = ""
  for (i = 1; i <= k; i++) words = words (i > 1 ? " " : "") r[i]
  return words
}
BEGIN {
  # The table: layer | folders | layers below. A room is a layer of folder app/<room>.
  while ((getline line < tablefile) > 0) {
    sub(/#.*/, "", line)
    if (split(line, col, "|") != 3) continue
    gsub(/[ \t]/, "", col[1])
    n = split(col[2], f, " ")
    room = ""
    for (i = 1; i <= n; i++) if (f[i] ~ /^app\/[^\/*]+$/) room = substr(f[i], 5)
    name[col[1]] = room
    below[col[1]] = col[3]
    if (room != "") { isroom[room] = 1; nrooms++ }
  }
  for (l in below) {
    n = split(below[l], g, " "); e = ""
    for (i = 1; i <= n; i++) e = e " " (name[g[i]] != "" ? name[g[i]] : "layer:" g[i])
    edges["table", name[l] != "" ? name[l] : "layer:" l] = e
  }
}
{
  room = $1; sub(/:$/, "", room)
  linked[room] = 1
  $1 = ""
  edges["links", room] = $0
}
END {
  if (nrooms == 0) { print "no rooms of app/ in the table"; exit 2 }
  for (room in isroom) {
    if (!(room in linked)) { printf "app/%s has no room library\n", room; bad++; continue }
    want = rooms_only(closure("table", room))
    have = rooms_only(closure("links", room))
    if (want != have) {
      printf "app/%s links the rooms [%s] but its layer includes the rooms [%s]\n", room, have, want
      bad++
    }
  }
  for (room in linked) if (!(room in isroom)) { printf "room library %s has no layer in the table\n", room; bad++ }
  if (bad) exit 1
  print "the room libraries link as the layer table orders the rooms"
}' "$links"
