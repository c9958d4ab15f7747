#!/usr/bin/env bash
# Fails when library or program sources call the C library's rand or srand.
set -u
root=${1:-.}
cd "$root" || exit 2
dirs=()
for d in packages platform imaging cameras engine masking silhouette mesh texture export app views plugin tools; do
  [[ -d $d ]] && dirs+=("$d")
done
[[ ${#dirs[@]} -eq 0 ]] && exit 0
hits=$(grep -rnE --include='*.c' --include='*.cc' --include='*.cpp' --include='*.h' --include='*.hpp' \
  '(^|[^A-Za-z0-9_.>])(std::)?s?rand[[:space:]]*\(' "${dirs[@]}" \
  | grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|\*)')
if [[ -n $hits ]]; then
  echo "Calls of rand/srand (use CVGRandom):"
  echo "$hits"
  exit 1
fi
echo "no calls of rand/srand"
