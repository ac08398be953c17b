#!/usr/bin/env bash
# Runs a Windows program under the project's private Wine prefix.
here=$(cd "$(dirname "$0")/.." && pwd)
: "${KQ_BUILD_DIR:=$here/build}"
export WINEPREFIX="${WINEPREFIX:-$KQ_BUILD_DIR/wineprefix}"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
