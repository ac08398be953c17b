#!/usr/bin/env bash
# Builds everything, starts the device (eKQLPDEV.dll) in the service host with
# the simulated LPT provider and two printers registered in Wine's spooler,
# runs the five commands through kqclient and shuts the host down.
#
#   scripts/demo.sh [--ipp [--tls|--cups]] [--trace FILE] [kqclient options ...]
#
# The device's trace is kept (default build/demo-trace.log, written anew each
# run) and its path printed at the end. Other arguments go to every kqclient
# call (for instance --json). --ipp, given first, runs the same commands
# against an IPP printer instead (demo-ipp.sh; --tls after it over ipps://,
# --cups against a private CUPS scheduler's queue).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = "--ipp" ]; then shift; exec bash "$here/demo-ipp.sh" "$@"; fi
source "$here/env.sh"
source "$here/hostrun.sh"
source "$here/printers.sh"

trace="$KQ_BUILD_DIR/demo-trace.log"
client_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --trace)
      [ $# -ge 2 ] || { echo "demo: --trace needs a file name" >&2; exit 2; }
      trace=$2
      shift 2
      ;;
    --trace=*) trace=${1#--trace=}; shift ;;
    *) client_args+=("$1"); shift ;;
  esac
done
case "$trace" in /*) ;; *) trace="$PWD/$trace" ;; esac
if ! touch "$trace" 2>/dev/null; then
  echo "demo: cannot write the trace file $trace" >&2
  exit 2
fi
: >"$trace"

kq_prepare

bin="$KQ_BUILD_DIR/bin"
work=$(mktemp -d "${TMPDIR:-/tmp}/kqdemo.XXXXXX")
provider_key='HKLM\SOFTWARE\ZARNO\KQPrinter\KQProvider\LPT'
added=()
old_path=""

reg_quiet() { wine reg "$@" >/dev/null 2>&1; }

# Puts back what the demo changed in the prefix's registry and stops the host
# if it is still running.
cleanup() {
  set +e
  kq_host_cleanup
  for name in "${added[@]}"; do kq_printer_remove "$name"; done
  if [ -n "$old_path" ]; then
    reg_quiet add "$provider_key" /v Path /d "$old_path" /f
  else
    reg_quiet delete "$provider_key" /v Path /f
  fi
  rm -rf "$work"
}
trap cleanup EXIT

for entry in "${kq_sim_printers[@]}"; do
  name=${entry%=*}
  kq_printer_exists "$name" || added+=("$name")
  kq_printer_add "$name" "${entry#*=}"
done

old_path=$(wine reg query "$provider_key" /v Path 2>/dev/null | tr -d '\r' |
  sed -n 's/^ *Path *REG_SZ *//p' || true)
reg_quiet add "$provider_key" /v Path /d "$(winepath -w "$bin/KQPLPTSim.dll")" /f

cd "$bin"
kq_demo_host "$trace"

echo
echo "(each \$ line can be pasted into a shell in build/bin after: source scripts/env.sh)"
failures=0

kq_demo_run resolve "LPT Printer A"
kq_demo_run deviceid "LPT Printer A"
kq_demo_run channels "LPT Printer A"
kq_demo_run status "LPT Printer B"
kq_demo_run send "LPT Printer A" --text "Hello, printer" --send-id 42

kq_demo_contrast resolve "No Such Printer"

kq_demo_end "$trace" "all five commands answered"
