#!/usr/bin/env bash
# The simulated provider's two printers in the spooler of this build folder's
# Wine prefix (the device's resolve command checks names against it):
#
#   scripts/printers.sh add      "LPT Printer A" on LPT1:, "LPT Printer B" on LPT2:
#   scripts/printers.sh remove   takes both out again
#   scripts/printers.sh list     the prefix's local printers
#
# Sourced (as demo.sh does), it only defines the kq_printer_* functions.
# The spooler's list of local printers comes from this registry key.
kq_printers_key='HKLM\System\CurrentControlSet\Control\Print\Printers'
kq_sim_printers=("LPT Printer A=LPT1:" "LPT Printer B=LPT2:")

kq_printer_exists() { wine reg query "$kq_printers_key\\$1" >/dev/null 2>&1; }

kq_printer_add() {
  local name=$1 port=$2 key="$kq_printers_key\\$1"
  wine reg add "$key" /v Name /d "$name" /f >/dev/null 2>&1 &&
    wine reg add "$key" /v Port /d "$port" /f >/dev/null 2>&1 &&
    wine reg add "$key" /v "Printer Driver" /d "ZSim Line Driver" /f >/dev/null 2>&1 &&
    wine reg add "$key" /v Attributes /t REG_DWORD /d 64 /f >/dev/null 2>&1
}

kq_printer_remove() { wine reg delete "$kq_printers_key\\$1" /f >/dev/null 2>&1; }

kq_printers_usage() {
  cat <<'EOF'
usage: scripts/printers.sh add|remove|list

The simulated provider's two printers in the spooler of this build folder's
Wine prefix (KQ_PRESET and KQ_BUILD_DIR pick the folder, as for the other
scripts):

  add      "LPT Printer A" on LPT1:, "LPT Printer B" on LPT2:
  remove   takes both out again
  list     the prefix's local printers
EOF
}

kq_printers_main() {
  local here entry name
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  kq_me=printers
  source "$here/env.sh"
  case "${1:-}" in
    -h | --help) kq_printers_usage; return 0 ;;
    add | remove | list) ;;
    "") kq_usage_error "which one: add, remove or list" ;;
    *) kq_usage_error "unknown command '$1' (add, remove or list)" ;;
  esac
  [ $# -eq 1 ] || kq_usage_error "'$1' takes no arguments ('$2')"
  kq_traps
  kq_lock "$KQ_BUILD_DIR"
  case "$1" in
    add)
      kq_wine_prefix
      for entry in "${kq_sim_printers[@]}"; do
        name=${entry%=*}
        kq_printer_add "$name" "${entry#*=}" || { echo "printers: cannot add \"$name\"" >&2; return 1; }
        echo "printers: \"$name\" on ${entry#*=}"
      done
      echo "printers: undo with: scripts/printers.sh remove"
      ;;
    remove)
      kq_wine_begin
      for entry in "${kq_sim_printers[@]}"; do
        name=${entry%=*}
        if kq_printer_exists "$name"; then
          kq_printer_remove "$name" && echo "printers: \"$name\" removed"
        else
          echo "printers: \"$name\" was not there"
        fi
      done
      ;;
    list)
      kq_wine_begin
      wine reg query "$kq_printers_key" 2>/dev/null | tr -d '\r' | sed -n 's/^.*\\Printers\\//p'
      ;;
  esac
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  kq_printers_main "$@"
fi
