#!/usr/bin/env bash
# Builds everything, starts an IPP printer (Debian's ippeveprinter, on
# loopback, with a private D-Bus daemon), registers it in Wine's spooler with
# its URL as the port, starts the device in the service host with the IPP
# provider (KQPIPP.dll), runs the five commands through kqclient and puts
# everything back.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kq_me=demo-ipp
source "$here/env.sh"
source "$here/hostrun.sh"

usage() {
  cat <<'EOF'
usage: scripts/demo-ipp.sh [--tls] [--trace FILE] [--json] [--timeout MS] [--device NAME] [--name NAME]

The demo against an IPP printer (also scripts/demo.sh --ipp): builds
everything, starts Debian's ippeveprinter on loopback with an invented maker
and model, registers it in Wine's spooler as "IPP Printer Z" with its URL as
the port, starts the device in the service host with the IPP provider
(KQPIPP.dll), runs the five commands through kqclient and puts everything back.

  --tls          over ipps://: the printer gets a self-signed certificate,
                 pinned by its SHA-256 in the provider's mapping file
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
trace=${demo_trace:-$KQ_BUILD_DIR/demo-ipp-trace.log}
demo_total=7

kq_traps
kq_lock "$KQ_BUILD_DIR"
kq_demo_trace_check "$trace" || { echo "$kq_me: cannot write the trace file $trace" >&2; exit 1; }
: >"$trace"
kq_at_exit "kq_demo_summary $(printf %q "$trace")"

KQ_BUILD_OUTPUT=progress kq_prepare

bin="$KQ_BUILD_DIR/bin"
fixture="$KQ_ROOT/tests/ipp/ippfixture.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kqdemo-ipp.XXXXXX")
printers_key='HKLM\System\CurrentControlSet\Control\Print\Printers'
provider_key='HKLM\SOFTWARE\ZARNO\KQPrinter\KQProvider\LPT'
printer="IPP Printer Z"
tls=()
[ -z "$demo_tls" ] || tls=(--tls self)
added=""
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
  [ -n "$added" ] && reg_quiet delete "$printers_key\\$printer" /f
  if [ -n "$saved" ]; then
    reg_restore Path "$saved_path"
    reg_restore Config "$saved_config"
  fi
  # Stops the printer and the D-Bus daemon by process id, removes the folder.
  bash "$fixture" purge "$work/printers"
  rm -rf "$work"
}
kq_at_exit cleanup

# The printer: an invented maker, model and command set, text documents,
# two supplies, and a job command that takes 2 s.
mkdir -p "$work/printers"
cat >"$work/printers/ember.conf" <<'EOF'
ATTR textWithoutLanguage printer-device-id "MFG:Vellumoro;MDL:Ember 3;CMD:VMTL,VTXT;"
ATTR textWithoutLanguage printer-make-and-model "Vellumoro Ember 3"
ATTR mimeMediaType document-format-supported application/octet-stream,text/plain
ATTR octetString printer-supply "index=1;class=receptacleThatIsFilled;type=wasteToner;unit=percent;maxcapacity=100;level=25;colorantname=unknown;","index=2;class=supplyThatIsConsumed;type=toner;unit=percent;maxcapacity=100;level=75;colorantname=black;"
ATTR textWithoutLanguage printer-supply-description "Toner Waste Tank","Black Toner"
EOF
bash "$fixture" start "$work/printers" ember --job-seconds 2 "${tls[@]}" -a "$work/printers/ember.conf"
if [ ! -f "$work/printers/ember.port" ]; then
  echo "$kq_me: the IPP printer did not start: $(cat "$work/printers/ember.failed" 2>/dev/null)" >&2
  exit 1
fi
port=$(cat "$work/printers/ember.port")
scheme=ipp
[ ${#tls[@]} -gt 0 ] && scheme=ipps
uri="$scheme://localhost:$port/ipp/print"
echo "printer: ippeveprinter -r off -n localhost -p $port -a ember.conf ... ember   ($uri)"
if [ ${#tls[@]} -gt 0 ]; then
  pin=$(cat "$work/printers/ember.sha256")
  echo "         its certificate's SHA-256: $pin"
fi

# The spooler's entry with the URL as its port, and the mapping file that
# gives the document format (and trusts the printer's certificate).
if ! reg_quiet query "$printers_key\\$printer"; then added=1; fi
reg_quiet add "$printers_key\\$printer" /v Name /d "$printer" /f
reg_quiet add "$printers_key\\$printer" /v Port /d "$uri" /f
reg_quiet add "$printers_key\\$printer" /v "Printer Driver" /d "Generic / Text Only" /f
reg_quiet add "$printers_key\\$printer" /v Attributes /t REG_DWORD /d 64 /f
printf '[%s]\nformat=text/plain\n' "$printer" >"$work/mapping.txt"
[ ${#tls[@]} -gt 0 ] && printf 'certsha256=%s\n' "$pin" >>"$work/mapping.txt"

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
kq_demo_run send "$printer" --text "Hello, printer" --send-id 42
echo
echo "$(kq_show_client "${client_args[@]}" status "$printer")   (while the job prints)"
kq_demo_client status "$printer" || { echo "  (exit code $?)"; failures=$((failures + 1)); }

kq_demo_contrast status "No Such Printer"

kq_demo_end "$trace" "all five commands answered by the IPP printer"
