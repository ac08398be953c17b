#!/usr/bin/env bash
# Installs what is missing, then builds everything and runs every test under
# Wine once per compiler: MinGW GCC (build/) and clang with lld (build-clang/),
# each in its own build folder and Wine prefix. KQ_PRESETS="mingw" (or
# "mingw-clang") runs one of them; other arguments go to ctest.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
presets=(${KQ_PRESETS:-mingw mingw-clang})
results=()
failed=0
for preset in "${presets[@]}"; do
  echo "=== $preset"
  # Not tested by an if: bash would then ignore set -e inside.
  (
    set -e
    export KQ_PRESET="$preset"
    # One folder per compiler; a given KQ_BUILD_DIR holds only a single one.
    [ "${#presets[@]}" -eq 1 ] || unset KQ_BUILD_DIR
    source "$here/env.sh"
    kq_prepare
    cd "$KQ_BUILD_DIR"
    kq_hold_desktop
    ctest --output-on-failure -j "$KQ_JOBS" --timeout 300 "$@" 9>&-
  )
  if [ $? -eq 0 ]; then
    results+=("$preset: passed")
  else
    results+=("$preset: FAILED")
    failed=1
  fi
done
printf '%s\n' "${results[@]}"
exit "$failed"
