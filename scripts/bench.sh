#!/usr/bin/env bash
# Builds everything and runs the benchmarks (kqbench.exe) under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kq_me=bench
source "$here/env.sh"
source "$here/benchargs.sh"

usage() {
  cat <<'EOF'
usage: scripts/bench.sh [--ipp] [--quick] [--rounds N] [--block N] [--warmup N] [--clients LIST] [--pending LIST] [--stuck LIST]

Builds everything and runs the benchmarks under Wine (kqbench.exe): the
device's request round trip beside the mechanism's floor, a communicator
echo and a named pipe, all in one run; then trace on/off, a growing
destination table and stuck destinations (2 min 20 s to 3 min; --quick about 30 s). Options go to
kqbench (kqbench.exe --help gives each one's range and default).

  --ipp   the status round trip through the IPP provider to an ippeveprinter
          printer on loopback, connections kept and not, beside the
          simulated provider and the printer asked directly, and beside a
          printer that drips its answers (kqbench ipp; --quick, --rounds N,
          --block N, --warmup N)

Exit code 0 when the run finished, 1 when it could not, 4 for a usage error.
EOF
}

ipp=""
args=()
for a in "$@"; do
  case "$a" in --ipp) ipp=1 ;; *) args+=("$a") ;; esac
done
mode=figures
[ -z "$ipp" ] || mode=ipp
kq_bench_args "$mode" ${args[@]+"${args[@]}"}

kq_traps
kq_lock "$KQ_BUILD_DIR"
kq_prepare
cd "$KQ_BUILD_DIR/bin"
if [ -z "$ipp" ]; then
  kq_step wine kqbench.exe ${args[@]+"${args[@]}"}
  exit
fi
fixture="$KQ_ROOT/tests/ipp/ippfixture.sh"
printers=$(mktemp -d "${TMPDIR:-/tmp}/kqbench-ipp.XXXXXX")
kq_at_exit "bash $(printf %q "$fixture") purge $(printf %q "$printers")"
bash "$fixture" start "$printers" bench
if [ ! -f "$printers/bench.port" ]; then
  echo "bench: the IPP printer did not start: $(cat "$printers/bench.failed" 2>/dev/null)" >&2
  exit 1
fi
kq_step wine kqbench.exe ipp --uri "ipp://localhost:$(cat "$printers/bench.port")/ipp/print" ${args[@]+"${args[@]}"}
