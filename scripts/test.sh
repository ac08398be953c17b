#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"
kq_prepare
cd "$KQ_BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
