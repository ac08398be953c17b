#!/usr/bin/env bash
# Builds everything and runs the benchmarks (kqbench.exe) under Wine: the
# device's request round trip beside the mechanism's floor, a communicator
# echo and a named pipe, all in one run; then trace on/off and a growing
# destination table. Arguments go to kqbench (--quick, --rounds R, --block N,
# --clients 1,4,16, --pending 10,1000,10000).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"
kq_prepare
cd "$KQ_BUILD_DIR/bin"
wine kqbench.exe "$@"
