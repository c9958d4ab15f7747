#!/usr/bin/env bash
# Fails when a source file includes a header of a layer it may not include,
# according to the table of layers (tests/lint/layers.txt by default).
# Usage: layers.sh ROOT [TABLE]
set -u
root=${1:-.}
table=${2:-$root/tests/lint/layers.txt}
[[ -r $table ]] || { echo "no layer table: $table"; exit 2; }
table=$(cd "$(dirname "$table")" && pwd)/$(basename "$table")
cd "$root" || exit 2

# The top folders named by the table that exist here.
tops=$(sed -e 's/#.*//' "$table" | awk -F'|' 'NF >= 2 { n = split($2, f, " "); for (i = 1; i <= n; i++) { sub(/\/.*/, "", f[i]); print f[i] } }' | sort -u)
dirs=()
for t in $tops; do [[ -d $t ]] && dirs+=("$t"); done
((${#dirs[@]})) || { echo "no folders to check"; exit 0; }

files=$(mktemp)
trap 'rm -f "$files"' EXIT
find "${dirs[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.c' \) | sort >"$files"

# Input to awk: the table, the file list, then "file:line:text" include lines.
xargs -d '\n' grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' <"$files" |
awk -v tablefile="$table" -v listfile="$files" '
function fail(msg) { print msg; bad_table = 1; exit 2 }
function normalise(p,    n, parts, out, k, i) {
  n = split(p, parts, "/"); k = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "" || parts[i] == ".") continue
    if (parts[i] == "..") { if (k > 0) k--; continue }
    out[++k] = parts[i]
  }
  p = ""
  for (i = 1; i <= k; i++) p = p (i > 1 ? "/" : "") out[i]
  return p
}
# Sets ofolder and olayer for path (empty when no folder holds it).
function owner(path,    n, parts, best, j, i, m, pp, ok, f) {
  if (path in cachefolder) { ofolder = cachefolder[path]; olayer = cachelayer[path]; return }
  n = split(path, parts, "/") - 1
  best = -1; ofolder = ""; olayer = ""
  for (j = 1; j <= npat; j++) {
    m = split(pat[j], pp, "/")
    if (m > n || m <= best) continue
    ok = 1
    for (i = 1; i <= m; i++) if (pp[i] != "*" && pp[i] != parts[i]) { ok = 0; break }
    if (!ok) continue
    best = m; olayer = patlayer[j]; f = parts[1]
    for (i = 2; i <= m; i++) f = f "/" parts[i]
    ofolder = f
  }
  cachefolder[path] = ofolder; cachelayer[path] = olayer
}
BEGIN {
  while ((getline line < tablefile) > 0) {
    sub(/#.*/, "", line)
    if (line ~ /^[ \t]*$/) continue
    if (split(line, col, "|") != 3) fail("bad table line: " line)
    gsub(/[ \t]/, "", col[1]); name = col[1]
    if (name == "") fail("bad table line: " line)
    nl++; layer[nl] = name; known[name] = 1
    n = split(col[2], f, " ")
    if (n == 0) fail("layer " name " has no folder")
    for (i = 1; i <= n; i++) { npat++; pat[npat] = f[i]; patlayer[npat] = name }
    below[name] = col[3]
  }
  # What each layer may include: the closure of the layers it lists.
  for (a = 1; a <= nl; a++) {
    l = layer[a]; top = 0
    n = split(below[l], f, " ")
    for (i = 1; i <= n; i++) stack[++top] = f[i]
    while (top > 0) {
      o = stack[top--]
      if ((l SUBSEP o) in reach) continue
      if (!(o in known)) fail("layer " l " lists unknown layer " o)
      reach[l, o] = 1
      if (o == l) continue
      n = split(below[o], g, " ")
      for (i = 1; i <= n; i++) stack[++top] = g[i]
    }
  }
  while ((getline line < listfile) > 0) exists[line] = 1
}
{
  file = $0; sub(/:.*/, "", file)
  rest = substr($0, length(file) + 2)
  lineno = rest; sub(/:.*/, "", lineno)
  text = substr(rest, length(lineno) + 2)
  if (!match(text, /"[^"]+"/)) next
  inc = substr(text, RSTART + 1, RLENGTH - 2)
  dir = file; sub(/\/[^\/]*$/, "", dir)
  target = ""
  if (normalise(dir "/" inc) in exists) target = normalise(dir "/" inc)
  else if (normalise(inc) in exists) target = normalise(inc)
  else if (normalise("packages/" inc) in exists) target = normalise("packages/" inc)
  if (target == "") next
  owner(file); ffolder = ofolder; flayer = olayer
  if (flayer == "") next
  owner(target)
  if (olayer == "") next
  checked++
  if (ofolder == ffolder || ((flayer SUBSEP olayer) in reach)) next
  printf "%s:%s: %s (%s) includes %s (%s)\n", file, lineno, ffolder, flayer, target, olayer
  bad++
}
END {
  if (bad_table) exit 2
  if (bad) { printf "%d include(s) against the layer order\n", bad; exit 1 }
  printf "%d includes follow the layer order\n", checked
}'
