#!/usr/bin/env bash
# Starts and stops ippeveprinter printers on loopback for the tests, which
# run under Wine and call it as a Unix program; answers come back as files,
# since Wine gives its caller no exit code.
#
#   ippfixture.sh start DIR NAME [--job-seconds N] [--job-state REASON] [ippeveprinter options]
#       Starts a private D-Bus daemon for DIR (once), then printer NAME on a
#       free port. Writes DIR/NAME.port once it accepts connections, or
#       DIR/NAME.failed with the reason. The job options make a job command
#       that takes N seconds (default 0) and raises REASON while it runs.
#   ippfixture.sh stop DIR [NAME]
#       Stops printer NAME (default: everything started for DIR, the D-Bus
#       daemon last), by process id; writes DIR/NAME.stopped (DIR/stopped).
#   ippfixture.sh pause DIR NAME | resume DIR NAME
#       Stops or continues the printer's process (SIGSTOP / SIGCONT); writes
#       DIR/NAME.paused or DIR/NAME.resumed.
#   ippfixture.sh run -- COMMAND...
#       Makes a fresh DIR, runs COMMAND with KQ_IPP_FIXTURE_DIR=DIR, then
#       stops everything started for DIR, whatever became of COMMAND.
set -u

die() { echo "$*" >"$dir/$name.failed.tmp"; mv "$dir/$name.failed.tmp" "$dir/$name.failed"; exit 1; }

# Waits (at most 5 s) for a process to end; then kills it hard.
end_process() {
  pid=$1
  kill -0 "$pid" 2>/dev/null || return 0
  kill "$pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null
}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

start_bus() {
  [ -f "$dir/dbus.pid" ] && return 0
  dbus-daemon --session --address="unix:path=$dir/bus" --nofork --nopidfile --print-pid=1 \
    >"$dir/dbus.out" 2>"$dir/dbus.err" &
  echo $! >"$dir/dbus.pid"
  for _ in $(seq 100); do [ -S "$dir/bus" ] && return 0; sleep 0.05; done
  return 1
}

cmd_start() {
  job_seconds=0
  job_state=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --job-seconds) job_seconds=$2; shift 2 ;;
      --job-state) job_state=$2; shift 2 ;;
      *) break ;;
    esac
  done
  case "$job_seconds" in *[!0-9]*|"") die "bad --job-seconds" ;; esac
  case "$job_state" in *[!a-z0-9-]*) die "bad --job-state" ;; esac
  command -v ippeveprinter >/dev/null || die "ippeveprinter is not installed (package cups-ipp-utils)"
  command -v dbus-daemon >/dev/null || die "dbus-daemon is not installed (package dbus-daemon)"
  start_bus || die "D-Bus daemon did not start: $(cat "$dir/dbus.err" 2>/dev/null)"

  mkdir -p "$dir/$name.spool"
  job="$dir/$name.job"
  {
    echo '#!/bin/sh'
    [ -n "$job_state" ] && echo "echo 'STATE: +$job_state' >&2"
    echo "sleep $job_seconds"
    [ -n "$job_state" ] && echo "echo 'STATE: -$job_state' >&2"
    echo 'exit 0'
  } >"$job"
  chmod +x "$job"

  # Other test runs share the machine: a port taken meanwhile is tried again.
  for _ in $(seq 20); do
    port=$(( 20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 40000 ))
    listening "$port" && continue
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" \
      ippeveprinter -r off -n localhost -p "$port" -d "$dir/$name.spool" -c "$job" "$@" "$name" \
      >"$dir/$name.log" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/$name.pid"
    for _ in $(seq 100); do
      if listening "$port"; then
        echo "$port" >"$dir/$name.port.tmp"
        mv "$dir/$name.port.tmp" "$dir/$name.port"
        exit 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    end_process "$pid"
    rm -f "$dir/$name.pid"
    grep -q "Address already in use" "$dir/$name.log" 2>/dev/null || break
  done
  die "ippeveprinter did not start: $(tail -n 3 "$dir/$name.log" 2>/dev/null)"
}

cmd_stop() {
  if [ -n "$name" ]; then
    [ -f "$dir/$name.pid" ] && end_process "$(cat "$dir/$name.pid")"
    rm -f "$dir/$name.pid" "$dir/$name.port"
    touch "$dir/$name.stopped"
    return 0
  fi
  for f in "$dir"/*.pid; do
    [ -f "$f" ] || continue
    [ "$f" = "$dir/dbus.pid" ] && continue
    pid=$(cat "$f")
    kill -CONT "$pid" 2>/dev/null
    end_process "$pid"
    rm -f "$f"
  done
  [ -f "$dir/dbus.pid" ] && end_process "$(cat "$dir/dbus.pid")"
  rm -f "$dir/dbus.pid"
  touch "$dir/stopped"
}

cmd_signal() {
  [ -f "$dir/$name.pid" ] || { touch "$dir/$name.$2"; return 0; }
  kill "-$1" "$(cat "$dir/$name.pid")" 2>/dev/null
  touch "$dir/$name.$2"
}

verb=${1:-}
[ $# -gt 0 ] && shift
case "$verb" in
  run)
    [ "${1:-}" = "--" ] && shift
    dir=$(mktemp -d "${TMPDIR:-/tmp}/kqipp.XXXXXX")
    name=""
    child=""
    finish() {
      [ -n "$child" ] && end_process "$child"
      cmd_stop
      rm -rf "$dir"
    }
    trap 'finish; exit 143' TERM INT HUP
    KQ_IPP_FIXTURE_DIR=$dir "$@" &
    child=$!
    wait "$child"
    rc=$?
    child=""
    finish
    exit $rc
    ;;
  start|stop|pause|resume)
    dir=${1:-}
    name=${2:-}
    [ -n "$dir" ] && [ -d "$dir" ] || { echo "no such folder: $dir" >&2; exit 2; }
    case "$name" in */*|.*) echo "bad name: $name" >&2; exit 2 ;; esac
    shift 2 2>/dev/null || shift $#
    case "$verb" in
      start) [ -n "$name" ] || exit 2; cmd_start "$@" ;;
      stop) cmd_stop ;;
      pause) cmd_signal STOP paused ;;
      resume) cmd_signal CONT resumed ;;
    esac
    ;;
  *)
    echo "usage: $0 start|stop|pause|resume DIR [NAME] ... | run -- COMMAND..." >&2
    exit 2
    ;;
esac
