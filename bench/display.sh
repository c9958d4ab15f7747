# Sourced by the benches that run the program: without a display, one Xvfb
# server is started for the whole bench and stopped when the bench ends. It
# is not pinned with the program (taskset), and its start is not timed, so
# the figures are the program's own; the server's drawing runs on any core,
# as a desktop's would.
bench_display_pid=
bench_display_stop() {
  if [ -n "$bench_display_pid" ]; then
    kill "$bench_display_pid" 2>/dev/null || true
    wait "$bench_display_pid" 2>/dev/null || true
    bench_display_pid=
  fi
}
if [ -z "${DISPLAY:-}" ]; then
  bench_display_file=$(mktemp /tmp/tavo-bench-display-XXXXXX)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$bench_display_file" 2> /dev/null &
  bench_display_pid=$!
  trap bench_display_stop EXIT
  trap 'bench_display_stop; exit 1' INT TERM
  # The server writes its display number once it takes connections.
  tries=0
  while [ ! -s "$bench_display_file" ] && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  if [ ! -s "$bench_display_file" ]; then
    echo "bench: the Xvfb display server did not start" >&2
    rm -f "$bench_display_file"
    exit 1
  fi
  DISPLAY=:$(head -n 1 "$bench_display_file")
  export DISPLAY
  rm -f "$bench_display_file"
fi
