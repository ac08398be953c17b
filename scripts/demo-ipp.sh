#!/usr/bin/env bash
# Builds everything, starts an IPP printer (Debian's ippeveprinter, on
# loopback, with a private D-Bus daemon), registers it in Wine's spooler with
# its URL as the port, starts the device in the service host with the IPP
# provider (KQPIPP.dll), runs the five commands through kqclient and puts
# everything back; or the same against a queue of a private CUPS scheduler.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kq_me=demo-ipp
source "$here/env.sh"
source "$here/hostrun.sh"

usage() {
  cat <<'EOF'
usage: scripts/demo-ipp.sh [--tls | --cups] [--trace FILE] [--json] [--timeout MS] [--device NAME] [--name NAME]

The demo against an IPP printer (also scripts/demo.sh --ipp): builds
everything, starts Debian's ippeveprinter on loopback with an invented maker
and model, registers it in Wine's spooler as "IPP Printer Z" with its URL as
the port, starts the device in the service host with the IPP provider
(KQPIPP.dll), runs the five commands through kqclient and puts everything back.

  --tls          over ipps://: the printer gets a self-signed certificate,
                 pinned by its SHA-256 in the provider's mapping file
  --cups         against a queue of a private CUPS scheduler instead (its
                 own configuration and folders, a file as its device), with
                 a send to a queue that rejects jobs and its cause in the trace
  --trace FILE   the device's trace (default build/demo-ipp-trace.log,
                 written anew each run, kept)
  --json --timeout MS --device NAME --name NAME
                 kqclient options, given to every call (kqclient --help)

Options may stand in any order. Ctrl+C stops the demo at once; it cleans up
and exits with 130. Exit code 0 when every command answered, 1 when one
failed, 4 for a usage error.
EOF
}

kq_demo_args "$@"
# Reached through demo.sh --ipp too, which takes its --ipp away.
[ -z "$demo_ipp" ] || kq_usage_error "--ipp is demo.sh's: this is the IPP demo already"
[ -z "$demo_tls" ] || [ -z "$demo_cups" ] || kq_usage_error "--tls or --cups, not both"
kq_demo_trace_arg
mode=ipp
[ -z "$demo_tls" ] || mode=tls
[ -z "$demo_cups" ] || mode=cups
trace=${demo_trace:-$KQ_BUILD_DIR/demo-ipp-trace.log}
demo_total=7
[ "$mode" != cups ] || demo_total=8

kq_traps
kq_lock "$KQ_BUILD_DIR"
kq_demo_trace_check "$trace" || { echo "$kq_me: cannot write the trace file $trace" >&2; exit 1; }
: >"$trace"
kq_at_exit "kq_demo_summary $(printf %q "$trace")"

KQ_BUILD_OUTPUT=progress kq_prepare

bin="$KQ_BUILD_DIR/bin"
fixture="$KQ_ROOT/tests/ipp/ippfixture.sh"
# In the build folder, and passable by others: a scheduler started by root
# runs its filters as lp.
work=$(mktemp -d "$KQ_BUILD_DIR/demo-ipp.XXXXXX")
chmod 711 "$work"
printers_key='HKLM\System\CurrentControlSet\Control\Print\Printers'
provider_key='HKLM\SOFTWARE\ZARNO\KQPrinter\KQProvider\LPT'
added=()
saved=""
saved_path=""
saved_config=""

reg_quiet() { wine reg "$@" >/dev/null 2>&1; }
reg_value() {
  wine reg query "$provider_key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p" || true
}
reg_restore() {
  if [ -n "$2" ]; then reg_quiet add "$provider_key" /v "$1" /d "$2" /f; else reg_quiet delete "$provider_key" /v "$1" /f; fi
}

cleanup() {
  kq_host_cleanup
  for p in ${added[@]+"${added[@]}"}; do reg_quiet delete "$printers_key\\$p" /f; done
  if [ -n "$saved" ]; then
    reg_restore Path "$saved_path"
    reg_restore Config "$saved_config"
  fi
  # Stops the printer or scheduler and the D-Bus daemon by process id, removes the folder.
  bash "$fixture" purge "$work/printers"
  rm -rf "$work"
}
kq_at_exit cleanup

# The spooler's entry with the URL as its port (taken out again at the end
# when the demo made it).
add_printer() {
  if ! reg_quiet query "$printers_key\\$1"; then added+=("$1"); fi
  reg_quiet add "$printers_key\\$1" /v Name /d "$1" /f
  reg_quiet add "$printers_key\\$1" /v Port /d "$2" /f
  reg_quiet add "$printers_key\\$1" /v "Printer Driver" /d "Generic / Text Only" /f
  reg_quiet add "$printers_key\\$1" /v Attributes /t REG_DWORD /d 64 /f
}

mkdir -p "$work/printers"
if [ "$mode" = cups ]; then
  # A scheduler of its own, whose queues print into files; its "ember" queue
  # has an invented PPD that gives the device id.
  bash "$fixture" start "$work/printers" cups --cups
  if [ ! -f "$work/printers/cups.port" ]; then
    echo "$kq_me: the CUPS scheduler did not start: $(cat "$work/printers/cups.failed" 2>/dev/null)" >&2
    exit 1
  fi
  port=$(cat "$work/printers/cups.port")
  printer="CUPS Cinder"
  closed="CUPS Closed"
  uri="ipp://localhost:$port/printers/ember"
  echo "printer: cupsd -f -c cupsd.conf -s cups-files.conf   (its own folders, port $port)"
  echo "         queue ember: $uri, device file:$work/printers/cups.cups/out/ember"
  add_printer "$printer" "$uri"
  add_printer "$closed" "ipp://localhost:$port/printers/closed"
  printf '[%s]\nformat=text/plain\n[%s]\nformat=text/plain\n' "$printer" "$closed" >"$work/mapping.txt"
else
  # The printer: an invented maker, model and command set, text documents,
  # two supplies, and a job command that takes 2 s.
  cat >"$work/printers/ember.conf" <<'CONF'
ATTR textWithoutLanguage printer-device-id "MFG:Vellumoro;MDL:Ember 3;CMD:VMTL,VTXT;"
ATTR textWithoutLanguage printer-make-and-model "Vellumoro Ember 3"
ATTR mimeMediaType document-format-supported application/octet-stream,text/plain
ATTR octetString printer-supply "index=1;class=receptacleThatIsFilled;type=wasteToner;unit=percent;maxcapacity=100;level=25;colorantname=unknown;","index=2;class=supplyThatIsConsumed;type=toner;unit=percent;maxcapacity=100;level=75;colorantname=black;"
ATTR textWithoutLanguage printer-supply-description "Toner Waste Tank","Black Toner"
CONF
  tls=()
  [ "$mode" = tls ] && tls=(--tls self)
  bash "$fixture" start "$work/printers" ember --job-seconds 2 "${tls[@]}" -a "$work/printers/ember.conf"
  if [ ! -f "$work/printers/ember.port" ]; then
    echo "$kq_me: the IPP printer did not start: $(cat "$work/printers/ember.failed" 2>/dev/null)" >&2
    exit 1
  fi
  port=$(cat "$work/printers/ember.port")
  scheme=ipp
  [ "$mode" = tls ] && scheme=ipps
  printer="IPP Printer Z"
  uri="$scheme://localhost:$port/ipp/print"
  echo "printer: ippeveprinter -r off -n localhost -p $port -a ember.conf ... ember   ($uri)"
  if [ "$mode" = tls ]; then
    pin=$(cat "$work/printers/ember.sha256")
    echo "         its certificate's SHA-256: $pin"
  fi
  # The mapping file gives the document format (and trusts the printer's certificate).
  add_printer "$printer" "$uri"
  printf '[%s]\nformat=text/plain\n' "$printer" >"$work/mapping.txt"
  [ "$mode" = tls ] && printf 'certsha256=%s\n' "$pin" >>"$work/mapping.txt"
fi

saved_path=$(reg_value Path)
saved_config=$(reg_value Config)
saved=1
reg_quiet add "$provider_key" /v Path /d "$(winepath -w "$bin/KQPIPP.dll")" /f
reg_quiet add "$provider_key" /v Config /d "$(winepath -w "$work/mapping.txt")" /f

cd "$bin"
kq_demo_host "$trace"

failures=0

kq_demo_run resolve "$printer"
kq_demo_run deviceid "$printer"
kq_demo_run channels "$printer"
kq_demo_run status "$printer"
# The notification comes once the job has printed: the provider follows it.
kq_demo_run send "$printer" --text "Hello, printer" --send-id 42
echo
if [ "$mode" = cups ]; then
  out="$work/printers/cups.cups/out/ember"
  for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.1; done
  echo "the queue's device file now holds: $(cat "$out" 2>/dev/null || echo '(nothing)')"
  kq_demo_contrast send "$closed" --text "Refused" --send-id 43
  echo "its cause in the device's trace:"
  grep -a "\[KQPIPP\] request .* failed: Print-Job" "$trace" | sed 's/^.* | /  /' | tail -n 1
else
  echo "$(kq_show_client "${client_args[@]}" status "$printer")   (after the job)"
  kq_demo_client status "$printer" || { echo "  (exit code $?)"; failures=$((failures + 1)); }
fi

kq_demo_contrast status "No Such Printer"

what="IPP printer"
[ "$mode" = cups ] && what="CUPS scheduler's queue"
kq_demo_end "$trace" "all five commands answered by the $what"
