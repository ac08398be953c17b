#!/usr/bin/env bash
# Builds the Release ZIP and MSI (cmake --workflow --preset package), unpacks the ZIP into
# a fresh folder and runs the demo's five commands from there under Wine, in
# a Wine prefix of its own (build-release/wineprefix): the service host and
# the client from the ZIP, the simulated provider and its two printers.
# Exit code 0 when the package is whole and all five commands answered.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
begin=$(date +%s)
kq_me=package
# The folder of the mingw-release preset, whatever the caller's KQ_BUILD_DIR.
export KQ_BUILD_DIR="$(cd "$here/.." && pwd)/build-release"
source "$here/env.sh"
source "$here/hostrun.sh"
source "$here/printers.sh"

case "${1:-}" in
  "") ;;
  -h | --help)
    cat <<'EOF'
usage: scripts/package.sh

Builds the Release ZIP and MSI (cmake --workflow --preset package, in
build-release/), unpacks the ZIP into a fresh folder and runs the demo's five commands from there
under Wine, in a prefix of its own (build-release/wineprefix): the service
host and the client from the ZIP, the simulated provider and its two
printers. Also checks that every DLL and EXE has its version resource and
no debugging sections, and that the headers and the CMake package are there.
Exit code 0 when the package is whole and all five commands answered, 1
otherwise, 4 for a usage error.
EOF
    exit 0
    ;;
  *) kq_usage_error "takes no arguments ('$1')" ;;
esac

kq_traps
kq_lock "$KQ_BUILD_DIR"
bash "$KQ_ROOT/scripts/setup.sh"
cd "$KQ_ROOT"
log="$KQ_BUILD_DIR/package-workflow.log"
echo "package: building the Release ZIP and MSI in $KQ_BUILD_DIR (log package-workflow.log there)"
kq_step cmake --workflow --preset package >"$log" 2>&1 || {
  [ -n "$kq_interrupted" ] || tail -n 40 "$log" >&2
  echo "package: the package workflow failed (log $log)" >&2
  exit 1
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$KQ_BUILD_DIR/CMakeCache.txt")
zip="$KQ_BUILD_DIR/package/eKQLPDEV-$version-win32.zip"
[ -f "$zip" ] || { echo "package: $zip was not made" >&2; exit 1; }
# The MSI of the same tree comes from the same workflow (tests/package/msi-test.sh installs one).
[ -f "${zip%.zip}.msi" ] || { echo "package: ${zip%.zip}.msi was not made" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kqpackage.XXXXXX")
provider_key='HKLM\SOFTWARE\ZARNO\KQPrinter\KQProvider\LPT'
prefix_used=""
kq_wine_begin
cleanup() {
  kq_host_cleanup
  if [ -n "$prefix_used" ]; then
    for entry in "${kq_sim_printers[@]}"; do kq_printer_remove "${entry%=*}"; done
    wine reg delete "$provider_key" /v Path /f >/dev/null 2>&1
  fi
  rm -rf "$work"
}
kq_at_exit cleanup

failures=0
fail() { echo "package: $*" >&2; failures=$((failures + 1)); }

(cd "$work" && cmake -E tar xf "$zip")
root="$work/eKQLPDEV-$version-win32"
bin="$root/bin"
echo "package: $(basename "$zip"), $(du -k "$zip" | cut -f1) KB, unpacked in $work"

# What the user gets: the README, and every program with its version and no
# debugging sections.
[ -s "$root/README.txt" ] || fail "no README.txt"
for f in eKQLPDEV.dll eKQUtil.dll kqhost.exe kqclient.exe KQPLPTSim.dll KQPLPTSim.sample.toml; do
  [ -f "$bin/$f" ] || fail "bin/$f missing"
done
for f in "$bin"/*.dll "$bin"/*.exe; do
  llvm-readobj --coff-resources "$f" | grep -q 'Type: VERSIONINFO' || fail "$(basename "$f") has no version resource"
  if i686-w64-mingw32-objdump -h "$f" | grep -q '\.debug_'; then fail "$(basename "$f") is not stripped"; fi
done
for f in include/eKQModule.h include/eKQ/CCommunicator.h lib/libeKQUtil.dll.a lib/cmake/eKQ/eKQConfig.cmake; do
  [ -f "$root/$f" ] || fail "$f missing"
done

prefix_used=1
kq_wine_prefix
cd "$bin"
for program in kqhost kqclient; do
  shown=$(wine "$program.exe" --version | tr -d '\r')
  [ "$shown" = "$program $version" ] || fail "$program --version says '$shown'"
done

for entry in "${kq_sim_printers[@]}"; do kq_printer_add "${entry%=*}" "${entry#*=}" || fail "cannot add ${entry%=*}"; done
wine reg add "$provider_key" /v Path /d "$(winepath -w "$bin/KQPLPTSim.dll")" /f >/dev/null 2>&1 ||
  fail "cannot set the provider path"

if ! kq_host_start "$work/trace.log"; then
  cat "$work/host.out" >&2
  echo "package: the unpacked service host did not start" >&2
  exit 1
fi

run() {
  if kq_step wine kqclient.exe "$@" >"$work/client.out" 2>&1; then
    echo "  kqclient $1: $(sed -n '2p' "$work/client.out" | tr -d '\r' | sed 's/^ *//; s/  */ /g')"
  else
    fail "kqclient $* exited $?: $(tr -d '\r' <"$work/client.out")"
  fi
}
run resolve "LPT Printer A"
run deviceid "LPT Printer A"
run channels "LPT Printer A"
run status "LPT Printer B"
run send "LPT Printer A" --text "Hello, printer" --send-id 42

host_rc=0
kq_host_quit || host_rc=$?
[ "$host_rc" -eq 0 ] || { cat "$work/host.out" >&2; fail "the service host exited $host_rc"; }

echo "package: $(($(date +%s) - begin)) s"
if [ "$failures" -ne 0 ]; then
  echo "package: $failures check(s) failed" >&2
  exit 1
fi
echo "package: the unpacked ZIP answered all five commands"
