# Sourced by the scripts, and by a shell that runs the programs by hand: the
# build folder and its private Wine prefix; for the scripts also the lock on
# a build folder, what happens on exit and on an interrupt, and the build.
# Sourcing it only sets variables and defines functions.
#
# KQ_PRESET picks the compiler: mingw (GCC, the default, in build/) or
# mingw-clang (clang and lld, in build-clang/). KQ_BUILD_DIR overrides the folder.
KQ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The name that a script's messages start with.
case "$0" in
  *.sh) kq_me=${kq_me:-$(basename "$0" .sh)} ;;
  *) kq_me=${kq_me:-env} ;;
esac
export KQ_PRESET="${KQ_PRESET:-mingw}"
case "$KQ_PRESET" in
  mingw) kq_default_dir="$KQ_ROOT/build" ;;
  mingw-clang) kq_default_dir="$KQ_ROOT/build-clang" ;;
  *)
    echo "$kq_me: unknown KQ_PRESET '$KQ_PRESET' (mingw or mingw-clang)" >&2
    case "$0" in
      *.sh) echo "run 'scripts/$kq_me.sh --help' for the usage" >&2; exit 4 ;;
      *) return 4 ;;
    esac
    ;;
esac
KQ_BUILD_DIR="${KQ_BUILD_DIR:-$kq_default_dir}"
case "$KQ_BUILD_DIR" in /*) ;; *) KQ_BUILD_DIR="$PWD/$KQ_BUILD_DIR" ;; esac
export KQ_BUILD_DIR
export KQ_JOBS="${KQ_JOBS:-8}"
export WINEPREFIX="$KQ_BUILD_DIR/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# kq_usage_error TEXT: the first line names the problem, the second where
# the usage is; exit code 4, before the script has touched anything.
kq_usage_error() {
  echo "$kq_me: $*" >&2
  echo "run 'scripts/$kq_me.sh --help' for the usage" >&2
  exit 4
}

# --- Exit and interrupts -----------------------------------------------------
# A script calls kq_traps once its arguments are read. From then on every
# way out (the end, an error under set -e, Ctrl+C, SIGTERM, SIGHUP, a closed
# output pipe) runs the exit hooks, the last added first, with interrupts
# ignored so that the clean-up itself is not cut short. An interrupt ends
# the script with 130 at once, not after the rest of its commands.
kq_exit_hooks=()
kq_traps_on=""
kq_interrupted=""
kq_step_pid=""

kq_at_exit() { kq_exit_hooks+=("$1"); }

kq_on_exit() {
  local rc=$? i
  trap '' INT TERM HUP PIPE
  set +e
  kq_end_step
  for ((i = ${#kq_exit_hooks[@]} - 1; i >= 0; i--)); do eval "${kq_exit_hooks[i]}"; done
  exit "$rc"
}

kq_on_interrupt() {
  kq_interrupted=1
  echo >&2
  echo "$kq_me: interrupted; cleaning up" >&2
  exit 130
}

kq_traps() {
  kq_traps_on=1
  kq_exit_hooks=()
  trap kq_on_exit EXIT
  trap kq_on_interrupt INT TERM HUP
  trap 'exit 141' PIPE
}

# kq_step COMMAND...: a step that may take long (a build, a test run, a
# client waiting for its answers), run so that an interrupt is acted on at
# once instead of when the step is over: in a session of its own, which the
# exit hooks end with everything it started. Standard input stays the script's.
kq_step() {
  if [ -z "$kq_traps_on" ]; then
    "$@"
    return
  fi
  local rc=0
  setsid -w "$@" <&0 &
  kq_step_pid=$!
  wait "$kq_step_pid" || rc=$?
  kq_step_pid=""
  return "$rc"
}

kq_end_step() {
  local pid=$kq_step_pid i
  [ -n "$pid" ] || return 0
  kill -TERM -- "-$pid" 2>/dev/null
  for i in $(seq 300); do
    kill -0 -- "-$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "-$pid" 2>/dev/null
}

# --- The lock on a build folder ----------------------------------------------
# kq_lock DIR: one script at a time works in a build folder: configures and
# builds it, runs its tests, uses its Wine prefix and the one "LocalDevice"
# in it. A second script waits, saying at once which one holds the folder.
# The lock is a flock on DIR/.kq-lock, whose first line names the holder.
# A helper process holds it until the script ends, however it ends: the
# script's own descriptors are inherited by every program it starts, Wine's
# background processes among them, and those may outlive it.
kq_lock() {
  local dir=$1 lock="$1/.kq-lock" me nonce holder i
  case " ${KQ_LOCKED:-} " in *" $dir "*) return 0 ;; esac
  mkdir -p "$dir"
  me="$kq_me.sh (pid $BASHPID)"
  nonce="$BASHPID.$RANDOM$RANDOM"
  if ! flock -n "$lock" true 2>/dev/null; then
    echo "$kq_me: waiting for $(head -n 1 "$lock" 2>/dev/null || echo "another script"), which works in $dir" >&2
  fi
  # flock -o: the tail that waits for the script does not hold the lock, flock does.
  flock -o "$lock" bash -c 'printf "%s\n%s %s\n" "$1" "$2" "$$" >"$3"; exec tail -s 0.2 --pid="$4" -f /dev/null' \
    kq-lock "$me" "$nonce" "$lock" "$BASHPID" </dev/null >/dev/null 2>&1 &
  holder=$!
  # A script that ends while it waits takes its place in the queue with it.
  [ -z "$kq_traps_on" ] || kq_at_exit "kill $holder 2>/dev/null"
  until [ "$(sed -n '2s/ .*//p' "$lock" 2>/dev/null)" = "$nonce" ]; do
    if ! kill -0 "$holder" 2>/dev/null; then
      echo "$kq_me: cannot lock $dir (flock on $lock failed)" >&2
      return 1
    fi
    sleep 0.1
  done
  KQ_LOCKED="${KQ_LOCKED:-} $dir"
  export KQ_LOCKED
  [ -z "$kq_traps_on" ] || kq_at_exit "kq_unlock $(printf %q "$dir") $nonce"
}

# kq_unlock DIR NONCE: for the exit hook; lets the next script in at once
# rather than when this one's process is gone: the waiting tail ends, and
# flock with it.
kq_unlock() {
  local nonce tail_pid
  read -r nonce tail_pid < <(sed -n 2p "$1/.kq-lock" 2>/dev/null)
  [ "$nonce" = "$2" ] && [ -n "$tail_pid" ] && kill "$tail_pid" 2>/dev/null
}

# --- Wine --------------------------------------------------------------------
# The processes of a Wine prefix: its wineserver and the programs it runs,
# Wine's own background programs among them.
kq_wine_pids() {
  local prefix=$1 f p exe
  for f in $(grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null); do
    p=${f#/proc/}
    p=${p%/environ}
    exe=$(readlink "/proc/$p/exe" 2>/dev/null) || continue
    case "${exe##*/}" in wine*) echo "$p" ;; esac
  done
}

# Whether a wineserver serves PREFIX: it works in a folder named after the
# prefix's device and inode, whoever started it and however the path was spelt.
kq_wineserver_running() {
  local id p
  id=$(stat -c '%d %i' "$1" 2>/dev/null) || return 1
  id=$(printf 'server-%x-%x' $id)
  for p in $(pgrep '^wineserver'); do
    [ "$(basename "$(readlink "/proc/$p/cwd" 2>/dev/null)")" = "$id" ] && return 0
  done
  return 1
}

# kq_wine_stop PREFIX: ends the prefix's wineserver, which saves the registry
# and ends the prefix's programs, then whatever is left of them: programs
# whose server died before them keep running otherwise, holding the pipes of
# whoever started them.
kq_wine_stop() {
  local prefix=$1 pids i
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  for i in $(seq 100); do
    pids=$(kq_wine_pids "$prefix")
    [ -n "$pids" ] || return 0
    [ "$i" -ne 30 ] || kill $pids 2>/dev/null || true
    sleep 0.1
  done
  kill -KILL $pids 2>/dev/null || true
}

# kq_wine_begin [PREFIX]: before a script's first Wine program in a prefix
# (default $WINEPREFIX). A wineserver that was not running then is ended
# with everything of the prefix when the script ends; one that was (a shell
# running the programs by hand) is left as it was.
kq_wine_seen=""
kq_wine_begin() {
  local prefix=${1:-$WINEPREFIX}
  [ -n "$kq_traps_on" ] || return 0
  case "$kq_wine_seen" in *"|$prefix|"*) return 0 ;; esac
  kq_wine_seen+="|$prefix|"
  kq_wineserver_running "$prefix" && return 0
  kq_at_exit "kq_wine_stop $(printf %q "$prefix")"
}

# Creates the prefix once, so that parallel first starts do not race, and
# keeps one wineserver alive across the many short test processes. The first
# program of a wineserver session starts Wine's own background processes
# (services.exe, explorer.exe, ...) with its output: start them here on
# /dev/null, or they hold the pipes of the first tests open until they end.
kq_wine_prefix() {
  mkdir -p "$KQ_BUILD_DIR"
  kq_wine_begin
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "$kq_me: creating the Wine prefix $WINEPREFIX (once, about 15 s)"
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w
  fi
  # The server's own complaints (a crash above all) go to a log of the folder.
  wineserver -p30 >/dev/null 2>>"$KQ_BUILD_DIR/wineserver.log" || true
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

# kq_wineserver_crashed SINCE: whether the prefix's wineserver said it
# crashed after byte SINCE of its log. Every program of the prefix then waits
# for it for ever, so the tests in flight run into their time-outs.
kq_wineserver_crashed() {
  tail -c +"$(( ${1:-0} + 1 ))" "$KQ_BUILD_DIR/wineserver.log" 2>/dev/null | grep -q "wineserver crashed"
}

# Keeps Wine's desktop process alive, on /dev/null, for as long as fd 9
# stays open (tests/desktop): else the first test that needs a desktop lends
# it its output pipe, and ctest waits on that test until the run is over.
# Returns once the desktop is held, so no test can start it first; a holder
# that is not ready within 30 s is let go, and the tests run without one.
kq_hold_desktop() {
  local ready="$KQ_BUILD_DIR/desktophold.ready" i
  rm -f "$ready"
  exec 9> >(cd "$KQ_BUILD_DIR" && exec wine bin/desktophold.exe desktophold.ready >/dev/null 2>&1)
  for i in $(seq 300); do
    [ -e "$ready" ] && { rm -f "$ready"; return 0; }
    sleep 0.1
  done
  exec 9>&-
  echo "note: Wine's desktop could not be held; tests that start it wait for it" >&2
}

# --- Build -------------------------------------------------------------------
# Configures every time, so a folder made before a preset changed still gets
# the preset's settings. KQ_BUILD_OUTPUT=progress shows a line every tenth
# of the way instead of the build's own lines, which go to build.log.
# A script builds under the lock it holds; a shell that runs kq_prepare by
# hand holds the lock for the build only.
kq_build() {
  case " ${KQ_LOCKED:-} " in
    *" $KQ_BUILD_DIR "*) kq_build_locked ;;
    *)
      if [ -n "$kq_traps_on" ]; then
        kq_lock "$KQ_BUILD_DIR" && kq_build_locked
      else
        mkdir -p "$KQ_BUILD_DIR"
        (
          if ! flock -n 8; then
            echo "$kq_me: waiting for $(head -n 1 "$KQ_BUILD_DIR/.kq-lock" 2>/dev/null || echo "another script"), which works in $KQ_BUILD_DIR" >&2
            flock 8
          fi
          printf '%s\n' "a shell's kq_build (pid $BASHPID)" >"$KQ_BUILD_DIR/.kq-lock"
          kq_build_locked
        ) 8>>"$KQ_BUILD_DIR/.kq-lock"
      fi
      ;;
  esac
}

kq_build_locked() {
  local log="$KQ_BUILD_DIR/build.log" begin rc=0
  begin=$(date +%s)
  if [ ! -f "$KQ_BUILD_DIR/CMakeCache.txt" ]; then
    echo "$kq_me: configuring $KQ_BUILD_DIR ($KQ_PRESET preset, the first time)"
  fi
  if ! (cd "$KQ_ROOT" && cmake --preset "$KQ_PRESET" -B "$KQ_BUILD_DIR" >"$KQ_BUILD_DIR/configure.log" 2>&1); then
    tail -n 30 "$KQ_BUILD_DIR/configure.log" >&2
    echo "$kq_me: configuring $KQ_BUILD_DIR failed (log $KQ_BUILD_DIR/configure.log)" >&2
    return 1
  fi
  if [ "${KQ_BUILD_OUTPUT:-}" != progress ]; then
    kq_step cmake --build "$KQ_BUILD_DIR" -j "$KQ_JOBS"
    return
  fi
  echo "$kq_me: building in $KQ_BUILD_DIR (log build.log there; 1 to 3 minutes the first time)"
  kq_step bash -c 'set -o pipefail; cmake --build "$1" -j "$2" 2>&1 | tee "$3" | awk -v me="$4" "$5"' \
    kq-build "$KQ_BUILD_DIR" "$KQ_JOBS" "$log" "$kq_me" '
      /^\[[0-9]+\/[0-9]+\]/ {
        split(substr($1, 2), a, "/")
        tenth = int(a[1] * 10 / a[2])
        if (tenth > shown && a[2] > 20) { shown = tenth; printf "%s: built %d of %d (%d%%)\n", me, a[1], a[2], tenth * 10; fflush() }
      }' || rc=$?
  if [ "$rc" -ne 0 ]; then
    grep -A 12 '^FAILED:' "$log" | head -n 60 >&2
    echo "$kq_me: the build failed (log $log)" >&2
    return "$rc"
  fi
  echo "$kq_me: build complete ($(($(date +%s) - begin)) s)"
}

# Everything a script needs before it runs anything: packages, build, prefix.
kq_prepare() {
  bash "$KQ_ROOT/scripts/setup.sh" || return
  kq_build || return
  kq_wine_prefix
}

# One argument as it is typed into a shell: bare when nothing in it is
# special, else quoted.
kq_shell_word() {
  local a=$1
  if [[ $a =~ ^[A-Za-z0-9_./:=@%+,-]+$ ]]; then
    printf '%s' "$a"
  elif [[ $a != *[\"\$\`\\!]* ]]; then
    printf '"%s"' "$a"
  else
    printf "'%s'" "${a//\'/\'\\\'\'}"
  fi
}

# The command line as it can be pasted into a shell in build/bin.
kq_show_client() {
  local line="\$ wine kqclient.exe" a
  for a in "$@"; do line+=" $(kq_shell_word "$a")"; done
  echo "$line"
}
