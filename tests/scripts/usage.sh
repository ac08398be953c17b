#!/usr/bin/env bash
# usage.sh ROOT SCRATCH: the table of the scripts' --help and usage errors,
# then the build-folder lock and an interrupt, on folders under SCRATCH.
set -u
root=$1
scratch=$2
build="$scratch/build"
rm -rf "$scratch"
mkdir -p "$scratch/cwd"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Wine processes whose prefix lies under a folder, by their environment:
# a script's prefix is always under its build folder.
wine_under() {
  local f p exe
  for f in $(grep -lz "^WINEPREFIX=$1" /proc/[0-9]*/environ 2>/dev/null); do
    p=${f#/proc/}
    p=${p%/environ}
    exe=$(readlink "/proc/$p/exe" 2>/dev/null) || continue
    case "${exe##*/}" in wine*) echo "$p $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)" ;; esac
  done
}

# Rows: script | exit code | first line (extended regex) | arguments, split at
# blanks; a leading NAME=value among them goes to the environment instead.
# --help answers on standard output, a usage error on standard error, each
# with nothing on the other.
rows=$(cat <<'ROWS'
bench    | 0 | ^usage: scripts/bench\.sh               | --help
bench    | 4 | ^bench: unknown option '--frob'         | --frob
bench    | 4 | ^bench: --rounds needs a value          | --quick --rounds
bench    | 4 | ^bench: unknown option '--pending' for kqbench ipp | --ipp --pending 3
demo     | 0 | ^usage: scripts/demo\.sh                | --help
demo     | 0 | ^usage: scripts/demo\.sh                | --ipp --tls --help
demo     | 4 | ^demo: unknown argument '--frob'        | --json --frob
demo     | 4 | ^demo: --trace needs a file name        | --trace
demo     | 4 | ^demo: --tls is for the IPP demo        | --tls
demo     | 4 | ^demo: --cups is for the IPP demo       | --json --cups
demo     | 4 | ^demo: --trace: cannot write the trace file /nonexistent/ | --ipp --trace /nonexistent/trace.log
demo     | 4 | ^demo: unknown KQ_PRESET 'gcc'          | KQ_PRESET=gcc
demo-ipp | 0 | ^usage: scripts/demo-ipp\.sh            | --help
demo-ipp | 4 | ^demo-ipp: --timeout needs a value      | --tls --timeout
demo-ipp | 4 | ^demo-ipp: --tls or --cups, not both    | --cups --trace t.log --tls
diagram  | 0 | ^usage: scripts/diagram\.sh             | --help
diagram  | 4 | ^diagram: unknown argument 'svg'        | svg
fuzz     | 0 | ^usage: scripts/fuzz\.sh                | --help
msi      | 0 | ^usage: scripts/msi\.sh                 | --help
msi      | 4 | ^msi: no install tree given             | --version 1.2.3
fuzz     | 4 | ^fuzz: unknown target 'mailbox'         | mailbox
fuzz     | 4 | ^fuzz: FUZZ_SECONDS: 'soon' is not a number | FUZZ_SECONDS=soon envelope
package  | 0 | ^usage: scripts/package\.sh             | --help
package  | 4 | ^package: takes no arguments \('--quick'\) | --quick
printers | 0 | ^usage: scripts/printers\.sh            | --help
printers | 4 | ^printers: which one: add, remove or list |
printers | 4 | ^printers: unknown command 'delete'     | delete
setup    | 0 | ^usage: scripts/setup\.sh               | --help
setup    | 4 | ^setup: takes no arguments \('-y'\)     | -y
soak     | 0 | ^usage: scripts/soak\.sh                | --help
soak     | 4 | ^soak: unknown option '--rounds' for kqbench soak | --rounds 3
test     | 0 | ^usage: scripts/test\.sh                | -R Sender --help
test     | 4 | ^test: ctest has no option '--rerun-faild' | --rerun-faild
test     | 4 | ^test: unknown preset 'msvc' in KQ_PRESETS | KQ_PRESETS=msvc
wscount  | 0 | ^usage: scripts/wscount\.sh             | --help
wscount  | 4 | ^wscount: '0' is not a number of round trips from 1 to 1000000 | 0
wscount  | 4 | ^wscount: one number of round trips at most | 10 20
ROWS
)

while IFS='|' read -r script code first args; do
  script=$(echo $script)
  code=$(echo $code)
  first=$(echo "$first" | sed 's/^ *//; s/ *$//')
  vars=()
  argv=()
  for a in $args; do
    if [ ${#argv[@]} -eq 0 ] && [[ $a =~ ^[A-Z_]+= ]]; then vars+=("$a"); else argv+=("$a"); fi
  done
  what="scripts/$script.sh ${vars[*]} ${argv[*]}"
  rc=0
  (cd "$scratch/cwd" && env -u KQ_LOCKED -u KQ_PRESET -u KQ_PRESETS KQ_BUILD_DIR="$build" "${vars[@]}" \
    timeout 60 bash "$root/scripts/$script.sh" "${argv[@]}" </dev/null >"$scratch/out" 2>"$scratch/err") || rc=$?
  if [ "$code" = 0 ]; then shown="$scratch/out" other="$scratch/err"; else shown="$scratch/err" other="$scratch/out"; fi
  line=$(head -n 1 "$shown")
  [ "$rc" = "$code" ] || fail "$what: exit code $rc, not $code: $(head -n 3 "$scratch/err" | tr '\n' ' ')"
  [[ $line =~ $first ]] || fail "$what: first line '$line' does not match '$first'"
  [ ! -s "$other" ] || fail "$what: also wrote '$(head -n 1 "$other")'"
  left=$(wine_under "$scratch"; [ "$script" != package ] || wine_under "$root/build-release/")
  [ -z "$left" ] || fail "$what: left Wine processes running: $left"
  made=$(ls -A "$scratch/cwd")
  [ -z "$made" ] || { fail "$what: made $made in the current folder"; rm -rf "${scratch:?}/cwd/"*; }
done <<<"$rows"
# Not a lock taken, not a folder made, nothing built.
for d in "$build" "$build-native"; do
  [ ! -e "$d" ] || fail "a script made $d: it went past its usage check"
done

# The lock: a second script on the same folder says at once who holds it,
# waits, and gets the folder once the first is done; the first's programs
# (here a sleep that outlives it, as Wine's background programs do) do not
# hold it.
holder() {
  env -u KQ_LOCKED KQ_BUILD_DIR="$scratch/locked" bash -c '
    kq_me=first; source "$1/scripts/env.sh"; kq_traps; kq_lock "$KQ_BUILD_DIR"
    sleep 300 &
    echo $! >"$2/leftover.pid"; echo locked >"$2/first.locked"; sleep 3' lock "$root" "$scratch"
}
holder &
first=$!
for _ in $(seq 100); do [ -e "$scratch/first.locked" ] && break; sleep 0.1; done
start=$(date +%s%N)
env -u KQ_LOCKED KQ_BUILD_DIR="$scratch/locked" timeout 60 bash -c '
  kq_me=second; source "$1/scripts/env.sh"; kq_traps; kq_lock "$KQ_BUILD_DIR"; echo "second: locked"' \
  lock "$root" >"$scratch/second.out" 2>&1
took=$((($(date +%s%N) - start) / 1000000))
wait "$first"
grep -q "^second: waiting for first.sh (pid [0-9]*), which works in $scratch/locked$" "$scratch/second.out" ||
  fail "the second script did not say who holds the lock: $(cat "$scratch/second.out")"
grep -q "^second: locked$" "$scratch/second.out" || fail "the second script never got the lock: $(cat "$scratch/second.out")"
[ "$took" -ge 1000 ] || fail "the second script got the lock after $took ms, while the first still held it"
[ "$took" -lt 20000 ] || fail "the second script waited $took ms: the first one's leftover process held the lock"
kill "$(cat "$scratch/leftover.pid")" 2>/dev/null

# An interrupt: SIGTERM to the script alone, while a step runs, ends the step
# at once with what it started, runs the clean-up and exits with 130.
env -u KQ_LOCKED KQ_BUILD_DIR="$scratch/interrupted" bash -c '
  kq_me=stopped; source "$1/scripts/env.sh"; kq_traps
  kq_at_exit "echo cleaned >\"$2/cleaned\""
  echo started >"$2/started"
  kq_step bash -c "echo \$\$ >\"$2/step.pid\"; sleep 300"
  echo "not stopped" >"$2/went-on"' interrupt "$root" "$scratch" >/dev/null 2>&1 &
script=$!
for _ in $(seq 100); do [ -s "$scratch/step.pid" ] && break; sleep 0.1; done
start=$(date +%s%N)
kill -TERM "$script"
rc=0
wait "$script" || rc=$?
took=$((($(date +%s%N) - start) / 1000000))
[ "$rc" = 130 ] || fail "interrupted: exit code $rc, not 130"
[ -e "$scratch/cleaned" ] || fail "interrupted: the exit hook did not run"
[ ! -e "$scratch/went-on" ] || fail "interrupted: the script went on after the interrupt"
[ "$took" -lt 10000 ] || fail "interrupted: it took $took ms to stop"
step=$(cat "$scratch/step.pid" 2>/dev/null)
if [ -n "$step" ] && kill -0 "$step" 2>/dev/null; then
  fail "interrupted: the step (pid $step) is still running"
  kill "$step"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "$(grep -c . <<<"$rows") usage rows, the lock and an interrupt: all passed"
rm -rf "$scratch"
