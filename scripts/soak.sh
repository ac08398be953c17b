#!/usr/bin/env bash
# Builds everything and runs the long soak under Wine (kqbench soak).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kq_me=soak
source "$here/env.sh"
source "$here/benchargs.sh"

usage() {
  cat <<'EOF'
usage: scripts/soak.sh [--requests N] [--clients C] [--batch B] [--window W]

Builds everything and runs the long soak under Wine: 100,000 mixed requests
(all five commands, failures, releases with requests in flight) from 4
client processes against one started device, checking that each is answered
exactly once and that the device's handle count and private bytes do not
grow (kqbench soak; kqbench.exe soak --help gives each option's range).
About 2 minutes. Exit code 0 when the soak passed, 1 when it did not, 4 for
a usage error.
EOF
}

kq_bench_args soak "$@"
kq_traps
kq_lock "$KQ_BUILD_DIR"
kq_prepare
cd "$KQ_BUILD_DIR/bin"
kq_step wine kqbench.exe soak --requests 100000 --clients 4 "$@"
