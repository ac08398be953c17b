#!/usr/bin/env bash
# Builds everything, starts the device (eKQLPDEV.dll) in the service host with
# the simulated LPT provider and two printers registered in Wine's spooler,
# runs the five commands through kqclient and shuts the host down.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kq_me=demo
source "$here/env.sh"
source "$here/hostrun.sh"
source "$here/printers.sh"

usage() {
  cat <<'EOF'
usage: scripts/demo.sh [--ipp [--tls | --cups]] [--trace FILE] [--json] [--timeout MS] [--device NAME] [--name NAME]

Builds everything (the first time 1 to 3 minutes, with a line every tenth
of the way), starts the device in the service host with the simulated LPT
provider and the printers "LPT Printer A" and "LPT Printer B", runs the five
commands through kqclient, each shown as it can be pasted into a shell in
build/bin, and puts the registry and the printers back.

  --ipp          the same commands against an IPP printer (Debian's
                 ippeveprinter on loopback) through the IPP provider
  --tls          with --ipp: over ipps://, the printer's certificate pinned
  --cups         with --ipp: against a queue of a private CUPS scheduler,
                 and a send to a queue that rejects jobs, with its cause
  --trace FILE   the device's trace (default build/demo-trace.log, or
                 build/demo-ipp-trace.log; written anew each run, kept)
  --json --timeout MS --device NAME --name NAME
                 kqclient options, given to every call (kqclient --help)

Options may stand in any order. Ctrl+C stops the demo at once; it cleans up
and exits with 130. Exit code 0 when every command answered, 1 when one
failed, 4 for a usage error.
EOF
}

kq_demo_args "$@"
if [ -n "$demo_tls" ] && [ -z "$demo_ipp" ]; then kq_usage_error "--tls is for the IPP demo: --ipp --tls"; fi
if [ -n "$demo_cups" ] && [ -z "$demo_ipp" ]; then kq_usage_error "--cups is for the IPP demo: --ipp --cups"; fi
kq_demo_trace_arg
if [ -n "$demo_ipp" ]; then
  args=()
  for a in "$@"; do [ "$a" = --ipp ] || args+=("$a"); done
  exec bash "$here/demo-ipp.sh" ${args[@]+"${args[@]}"}
fi
trace=${demo_trace:-$KQ_BUILD_DIR/demo-trace.log}

kq_traps
kq_lock "$KQ_BUILD_DIR"
kq_demo_trace_check "$trace" || { echo "demo: cannot write the trace file $trace" >&2; exit 1; }
: >"$trace"
kq_at_exit "kq_demo_summary $(printf %q "$trace")"

KQ_BUILD_OUTPUT=progress kq_prepare

bin="$KQ_BUILD_DIR/bin"
work=$(mktemp -d "${TMPDIR:-/tmp}/kqdemo.XXXXXX")
provider_key='HKLM\SOFTWARE\ZARNO\KQPrinter\KQProvider\LPT'
added=()
old_path=""
path_saved=""

reg_quiet() { wine reg "$@" >/dev/null 2>&1; }

# Puts back what the demo changed in the prefix's registry and stops the host
# if it is still running.
cleanup() {
  kq_host_cleanup
  for name in ${added[@]+"${added[@]}"}; do kq_printer_remove "$name"; done
  if [ -n "$path_saved" ]; then
    if [ -n "$old_path" ]; then
      reg_quiet add "$provider_key" /v Path /d "$old_path" /f
    else
      reg_quiet delete "$provider_key" /v Path /f
    fi
  fi
  rm -rf "$work"
}
kq_at_exit cleanup

for entry in "${kq_sim_printers[@]}"; do
  name=${entry%=*}
  kq_printer_exists "$name" || added+=("$name")
  kq_printer_add "$name" "${entry#*=}"
done

old_path=$(wine reg query "$provider_key" /v Path 2>/dev/null | tr -d '\r' |
  sed -n 's/^ *Path *REG_SZ *//p' || true)
path_saved=1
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
