#!/usr/bin/env bash
# Installs what is missing, then builds everything and runs every test under
# Wine once per compiler, each in its own build folder and Wine prefix.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kq_me=test
# Given by the caller, not made up by env.sh: it holds with one preset only.
user_build_dir=${KQ_BUILD_DIR:-}
source "$here/env.sh"

usage() {
  cat <<'EOF'
usage: scripts/test.sh [ctest options]

Installs what is missing (scripts/setup.sh), then builds everything and runs
every test under Wine once per compiler: MinGW GCC in build/ and clang with
lld in build-clang/, each in its own build folder and Wine prefix. Options
go to ctest (-R REGEX, -E REGEX, --repeat until-fail:3, --schedule-random,
...; ctest --help lists them).

  KQ_PRESETS="mingw" (or "mingw-clang")   one compiler only
  KQ_BUILD_DIR=DIR                        with one preset, its build folder
  KQ_JOBS=N                               build jobs and tests side by side (default 8)

Prints one line per compiler at the end: passed, FAILED, or "no test ran"
when ctest found no test for the options. Exit code 0 when every test of
every compiler passed, 1 otherwise, 4 for a usage error.
EOF
}

for a in "$@"; do
  case "$a" in -h | --help) usage; exit 0 ;; esac
done
presets=(${KQ_PRESETS:-mingw mingw-clang})
[ ${#presets[@]} -gt 0 ] || kq_usage_error "KQ_PRESETS names no preset (mingw, mingw-clang)"
for p in "${presets[@]}"; do
  case "$p" in mingw | mingw-clang) ;; *) kq_usage_error "unknown preset '$p' in KQ_PRESETS (mingw or mingw-clang)" ;; esac
done
# ctest runs every test for an option it does not know: the names are
# checked against its own list, so a typing error is not ten minutes of tests.
ctest_options=$(ctest --help | grep -oE '(^|[ ,])-{1,2}[A-Za-z][A-Za-z-]*' | tr -d ' ,' | sort -u)
for a in "$@"; do
  case "$a" in
    -j[0-9]* | -I[0-9,]*) continue ;;
    -*) grep -qxF -- "${a%%=*}" <<<"$ctest_options" || kq_usage_error "ctest has no option '${a%%=*}' (ctest --help)" ;;
  esac
done

# One compiler, in a process of its own: its own lock, prefix and clean-up.
if [ -n "${KQ_TEST_ONE_PRESET:-}" ]; then
  set -e
  kq_traps
  kq_lock "$KQ_BUILD_DIR"
  kq_prepare
  cd "$KQ_BUILD_DIR"
  server_log_at=$(stat -c %s "$KQ_BUILD_DIR/wineserver.log" 2>/dev/null || echo 0)
  kq_hold_desktop
  log="$KQ_BUILD_DIR/ctest.log"
  rm -f "$log"
  rc=0
  kq_step ctest --output-on-failure -j "$KQ_JOBS" --timeout 300 -O "$log" "$@" 9>&- || rc=$?
  exec 9>&-
  if kq_wineserver_crashed "$server_log_at"; then
    echo "$kq_me: the wineserver of $WINEPREFIX crashed during the run ($KQ_BUILD_DIR/wineserver.log):" \
      "the tests in flight then wait for it until their time-out (docs/testing.md)" >&2
    rc=1
  fi
  if grep -q "No tests were found" "$log" 2>/dev/null; then exit 3; fi
  exit "$rc"
fi

listing=""
for a in "$@"; do
  case "$a" in -N | --show-only*) listing=1 ;; esac
done

kq_traps
results=()
failed=0
for preset in "${presets[@]}"; do
  echo "=== $preset"
  rc=0
  # One folder per compiler; a given KQ_BUILD_DIR holds only a single one.
  dir=()
  [ "${#presets[@]}" -ne 1 ] || [ -z "$user_build_dir" ] || dir=("KQ_BUILD_DIR=$user_build_dir")
  kq_step env -u KQ_BUILD_DIR "${dir[@]}" KQ_PRESET="$preset" KQ_TEST_ONE_PRESET=1 bash "$here/test.sh" "$@" || rc=$?
  case "$rc" in
    0) results+=("$preset: ${listing:+listed, not run}${listing:-passed}") ;;
    3) results+=("$preset: no test ran (ctest found none for: $*)"); failed=1 ;;
    *) results+=("$preset: FAILED"); failed=1 ;;
  esac
done
printf '%s\n' "${results[@]}"
exit "$failed"
