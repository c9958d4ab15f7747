# The benches' figures of a set of runs, sourced by the scripts that report
# medians (sh).

# The median and spread of the numbers on standard input, as a JSON object.
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { printf "null"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "{\"median\": %.2f, \"least\": %.2f, \"most\": %.2f}", m, v[1], v[NR] }'
}

# The median alone of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { printf "null"; exit }
    printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
