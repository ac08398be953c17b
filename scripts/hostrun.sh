# The demos' shared parts: their arguments, starting and stopping the service
# host, and the client commands as they are shown. The host reads its
# commands from a FIFO held open on descriptor 3 and writes what it prints to
# $work/host.out. Sourced after env.sh; uses $work, sets host_pid.

host_pid=""
demo_ran=0
demo_total=6

# kq_demo_args ARGS: the demos' options, in any order. Sets demo_ipp,
# demo_tls, demo_cups, demo_trace (empty: the default; absolute) and
# client_args (the kqclient options given to every call); calls usage for
# --help. kqclient checks the values of its options; the names are checked
# here, before anything is built. kq_demo_trace_arg checks the trace file,
# once the script's own checks have passed.
kq_demo_args() {
  demo_ipp=""
  demo_tls=""
  demo_cups=""
  demo_trace=""
  client_args=()
  while [ $# -gt 0 ]; do
    case "$1" in
      -h | --help) usage; exit 0 ;;
      --ipp) demo_ipp=1 ;;
      --tls) demo_tls=1 ;;
      --cups) demo_cups=1 ;;
      --trace)
        [ $# -ge 2 ] && [ -n "$2" ] || kq_usage_error "--trace needs a file name"
        demo_trace=$2
        shift
        ;;
      --trace=*)
        demo_trace=${1#--trace=}
        [ -n "$demo_trace" ] || kq_usage_error "--trace needs a file name"
        ;;
      --json) client_args+=("$1") ;;
      --timeout | --device | --name)
        [ $# -ge 2 ] || kq_usage_error "$1 needs a value"
        client_args+=("$1" "$2")
        shift
        ;;
      --timeout=* | --device=* | --name=*) client_args+=("$1") ;;
      *) kq_usage_error "unknown argument '$1' (kqclient options the demo passes on: --json, --timeout, --device, --name)" ;;
    esac
    shift
  done
  if [ -n "$demo_trace" ]; then
    case "$demo_trace" in /*) ;; *) demo_trace="$PWD/$demo_trace" ;; esac
  fi
}

kq_demo_trace_arg() {
  [ -z "$demo_trace" ] || kq_demo_trace_check "$demo_trace" ||
    kq_usage_error "--trace: cannot write the trace file $demo_trace"
}

# Whether the trace file can be written (it is written anew each run).
kq_demo_trace_check() { touch "$1" 2>/dev/null && [ -w "$1" ] && [ -f "$1" ]; }

# kq_demo_summary TRACE: for an exit hook; after an interrupt, says how far
# the demo came and that everything is put back.
kq_demo_summary() {
  [ -n "$kq_interrupted" ] || return 0
  echo "$kq_me: stopped after $demo_ran of $demo_total commands; the host is stopped and the printers and the registry are as before" >&2
  [ -f "$1" ] && echo "trace: $(wc -l <"$1") lines in $1" >&2
}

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

# Tells the host to quit; a host that is gone already is no reason to stop.
kq_host_say_quit() { (trap '' PIPE; echo quit >&3) 2>/dev/null || true; }

# Asks the host to quit and waits for it; fails with the host's exit code.
kq_host_quit() {
  local rc=0
  kq_host_say_quit
  exec 3>&-
  wait "$host_pid" || rc=$?
  host_pid=""
  return "$rc"
}

# For an exit hook: a host still running is asked to quit, then stopped.
kq_host_cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kq_host_say_quit
    for _ in $(seq 50); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$host_pid" 2>/dev/null
  fi
  exec 3>&-
}

# kq_demo_client ARGS: one kqclient call of a demo; its exit code. A usage
# error (a value of the options given to the demo) ends the demo: every
# other call would be refused the same way.
kq_demo_client() {
  local rc=0
  kq_step wine kqclient.exe "${client_args[@]}" "$@" || rc=$?
  demo_ran=$((demo_ran + 1))
  if [ "$rc" -eq 4 ]; then
    echo "$kq_me: kqclient refused the options (exit code 4); the demo stops" >&2
    exit 4
  fi
  return "$rc"
}

# kq_demo_run COMMAND ARGS: one kqclient command as the demos show it, with
# the command line to paste; a failure is counted in $failures.
kq_demo_run() {
  local rc=0
  echo
  kq_show_client "${client_args[@]}" "$@"
  kq_demo_client "$@" || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "  (exit code $rc)"
    failures=$((failures + 1))
  fi
}

# kq_demo_contrast COMMAND PRINTER: a command that is meant to fail, shown.
kq_demo_contrast() {
  local rc=0
  echo
  echo "$(kq_show_client "${client_args[@]}" "$@")   (a failure, for contrast)"
  kq_demo_client "$@" || rc=$?
  [ "$rc" -eq 0 ] || echo "  (exit code $rc, as expected)"
}

# kq_demo_end TRACE TEXT: quits the host, shows what it printed since
# $host_lines and the trace's size and path, and ends the demo: exit 1 when a
# command failed, else TEXT.
kq_demo_end() {
  echo
  kq_host_quit || true
  tail -n +$((host_lines + 1)) "$work/host.out" | sed 's/^/  /'
  echo
  echo "trace: $(wc -l <"$1" 2>/dev/null || echo 0) lines in $1"
  if [ "$failures" -ne 0 ]; then
    echo "$kq_me: $failures command(s) failed" >&2
    exit 1
  fi
  echo "$kq_me: $2"
}

# kq_demo_host TRACE: starts the device in the host for a demo, shows what the
# host printed (kept as $host_lines lines), or ends the demo when it fails.
kq_demo_host() {
  if ! kq_host_start "$1" --dll eKQLPDEV.dll; then
    echo "$kq_me: the service host did not start:" >&2
    cat "$work/host.out" >&2
    exit 1
  fi
  sed 's/^/  /' "$work/host.out"
  host_lines=$(wc -l <"$work/host.out")
}
