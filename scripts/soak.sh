#!/usr/bin/env bash
# Builds everything and runs the long soak under Wine: 100,000 mixed requests
# (all five commands, failures, releases with requests in flight) from
# several client processes against one started device, checking that each is
# answered exactly once and that the device's handle count and private bytes
# do not grow. Arguments go to "kqbench soak" (--requests N, --clients C,
# --batch B, --window W); the exit code is 0 when the soak passed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"
kq_prepare
cd "$KQ_BUILD_DIR/bin"
wine kqbench.exe soak --requests 100000 --clients 4 "$@"
