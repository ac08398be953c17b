# Starting and stopping the service host for a script that talks to it:
# the host reads its commands from a FIFO on descriptor 3 and writes what it
# prints to $work/host.out. Sourced after env.sh; uses $work, sets host_pid.

host_pid=""

# kq_host_start TRACE [kqhost arguments]: starts kqhost.exe from the current
# folder with its trace in TRACE and waits until it says it is ready; fails,
# its output left in $work/host.out, when it does not.
kq_host_start() {
  local trace=$1
  shift
  mkfifo "$work/host.in"
  EKQ_TRACE_FILE=$(winepath -w "$trace") wine kqhost.exe "$@" <"$work/host.in" >"$work/host.out" 2>&1 &
  host_pid=$!
  exec 3>"$work/host.in"
  for _ in $(seq 300); do
    grep -q "host: ready" "$work/host.out" 2>/dev/null && break
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "host: ready" "$work/host.out"
}

# Asks the host to quit and waits for it; fails with the host's exit code.
kq_host_quit() {
  local rc=0
  echo quit >&3
  exec 3>&-
  wait "$host_pid" || rc=$?
  host_pid=""
  return "$rc"
}

# For an exit trap: a host still running is asked to quit, then stopped.
kq_host_cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    echo quit >&3 2>/dev/null
    for _ in $(seq 50); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$host_pid" 2>/dev/null
  fi
  exec 3>&- 2>/dev/null
}

# kq_demo_run COMMAND ARGS: one kqclient command as the demos show it, with
# the command line to paste; a failure is counted in $failures.
kq_demo_run() {
  echo
  kq_show_client "${client_args[@]}" "$@"
  wine kqclient.exe "${client_args[@]}" "$@" || { echo "  (exit code $?)"; failures=$((failures + 1)); }
}

# kq_demo_contrast COMMAND PRINTER: a command that is meant to fail, shown.
kq_demo_contrast() {
  echo
  echo "$(kq_show_client "${client_args[@]}" "$@")   (a failure, for contrast)"
  wine kqclient.exe "${client_args[@]}" "$@" || echo "  (exit code $?, as expected)"
}

# kq_demo_end TRACE TEXT: quits the host, shows what it printed since
# $host_lines and the trace's size, and ends the demo: exit 1 when a command
# failed, else TEXT.
kq_demo_end() {
  echo
  kq_host_quit || true
  tail -n +$((host_lines + 1)) "$work/host.out" | sed 's/^/  /'
  echo
  # A trace inside $work goes with it: its path is not worth showing.
  local where=""
  [ "${1#"$work"/}" != "$1" ] || where=" in $1"
  echo "trace: $(wc -l <"$1" 2>/dev/null || echo 0) lines$where"
  if [ "$failures" -ne 0 ]; then
    echo "demo: $failures command(s) failed" >&2
    exit 1
  fi
  echo "demo: $2"
}

# kq_demo_host TRACE: starts the device in the host for a demo, shows what the
# host printed (kept as $host_lines lines), or ends the demo when it fails.
kq_demo_host() {
  if ! kq_host_start "$1" --dll eKQLPDEV.dll; then
    echo "demo: the service host did not start:" >&2
    cat "$work/host.out" >&2
    exit 1
  fi
  sed 's/^/  /' "$work/host.out"
  host_lines=$(wc -l <"$work/host.out")
}
