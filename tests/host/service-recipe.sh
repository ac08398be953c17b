#!/usr/bin/env bash
# The service under Wine the way docs/host.md tells it: a wineserver kept
# running (wineserver -p), kqhost install, sc start, sc query until
# RUNNING, one request, sc stop, sc query STOPPED, kqhost uninstall, and
# neither sc query nor kqhost status knowing the service.
#   service-recipe.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
export KQ_BUILD_DIR="$build"
source "$root/scripts/env.sh"
source "$root/scripts/printers.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
w() { wine "$@" 2>/dev/null | tr -d '\r'; }
# The state sc shows, once it is the one wanted or after 30 s.
wait_state() {
  local want=$1 out
  for _ in $(seq 150); do
    out=$(w sc query eKQLocalDevice)
    grep -q "STATE *: *[0-9]* *$want" <<<"$out" && break
    sleep 0.2
  done
  echo "$out"
}
provider_key='HKLM\SOFTWARE\ZARNO\KQPrinter\KQProvider\LPT'
cd "$build/bin"
trap 'w kqhost.exe uninstall >/dev/null; kq_printer_remove "LPT Printer A"; w reg delete "$provider_key" /v Path /f /reg:32 >/dev/null' EXIT

# The recipe's first step (services live as long as the wineserver), bounded
# here to a minute after the last process so that no server outlives the run.
wineserver -p60
kq_printer_add "LPT Printer A" "LPT1:"
w reg add "$provider_key" /v Path /d "$(winepath -w KQPLPTSim.dll)" /f /reg:32 >/dev/null
out=$(w kqhost.exe install) || fail "kqhost install: $out"
w sc start eKQLocalDevice >/dev/null
out=$(wait_state RUNNING)
grep -q "RUNNING" <<<"$out" || fail "sc query after sc start: $out"
out=$(w kqclient.exe resolve "LPT Printer A") || fail "a request to the service: $out"
w sc stop eKQLocalDevice >/dev/null
out=$(wait_state STOPPED)
grep -q "STOPPED" <<<"$out" || fail "sc query after sc stop: $out"
grep -q "WIN32_EXIT_CODE *: *0 " <<<"$out" || fail "a clean stop has exit code 0: $out"
out=$(w kqhost.exe uninstall) || fail "kqhost uninstall: $out"
# Windows' sc says FAILED 1060; Wine's prints nothing and fails.
if out=$(w sc query eKQLocalDevice); then fail "sc query still knows the service: $out"; fi
w kqhost.exe status >/dev/null
[ $? -eq 5 ] || fail "kqhost status after uninstall does not say not installed (5)"
[ "$failures" -eq 0 ] || { echo "service-recipe: $failures check(s) failed"; exit 1; }
echo "service-recipe: installed, started, queried, asked, stopped and removed as docs/host.md tells"
