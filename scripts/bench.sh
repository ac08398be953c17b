#!/usr/bin/env bash
# Builds everything and runs the benchmarks (kqbench.exe) under Wine: the
# device's request round trip beside the mechanism's floor, a communicator
# echo and a named pipe, all in one run; then trace on/off, a growing
# destination table and stuck destinations. Arguments go to kqbench (--quick,
# --rounds N, --block N, --warmup N, --clients 1,4,16, --pending
# 10,1000,10000, --stuck 100,1000; kqbench --help).
#
# --ipp first: the status round trip through the IPP provider to an
# ippeveprinter printer on loopback beside the simulated provider (kqbench
# ipp; --quick, --rounds N, --block N, --warmup N).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"
kq_prepare
cd "$KQ_BUILD_DIR/bin"
if [ "${1:-}" != "--ipp" ]; then
  wine kqbench.exe "$@"
  exit
fi
shift
fixture="$KQ_ROOT/tests/ipp/ippfixture.sh"
printers=$(mktemp -d "${TMPDIR:-/tmp}/kqbench-ipp.XXXXXX")
trap 'bash "$fixture" purge "$printers"' EXIT
bash "$fixture" start "$printers" bench
if [ ! -f "$printers/bench.port" ]; then
  echo "bench: the IPP printer did not start: $(cat "$printers/bench.failed" 2>/dev/null)" >&2
  exit 1
fi
wine kqbench.exe ipp --uri "ipp://localhost:$(cat "$printers/bench.port")/ipp/print" "$@"
