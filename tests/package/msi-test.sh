#!/usr/bin/env bash
# The MSI under Wine, as an administrator meets it: built from this build's
# install tree, installed silently, the service queried, started and asked
# once by a client, upgraded in place by a newer build (the provider setting
# the administrator changed is kept), and uninstalled, with nothing left in
# Program Files, the registry or the service list. In a Wine prefix of its
# own, so that nothing another test leaves in the registry or the service
# list reads as left behind, and nothing of this test reaches another.
#   msi-test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export KQ_BUILD_DIR="$build"
source "$root/scripts/env.sh"
source "$root/scripts/printers.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/kqmsitest.XXXXXX")
export WINEPREFIX="$work/prefix"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
step() { echo "--- $*"; }
provider_key='HKLM\SOFTWARE\ZARNO\KQPrinter\KQProvider\LPT'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
installed="$WINEPREFIX/drive_c/Program Files/ZARNO"
bin='C:\Program Files\ZARNO\eKQLPDEV\bin'
w() { wine "$@" 2>/dev/null | tr -d '\r'; }
msiexec() { wine msiexec "$@" >/dev/null 2>&1; }
cleanup() {
  msiexec /x "$(winepath -w "$work/new.msi")" /qn
  msiexec /x "$(winepath -w "$work/old.msi")" /qn
  kq_printer_remove "LPT Printer A"
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
IFS=. read -r major minor patch <<<"$version"
newer="$major.$minor.$((patch + 1))"
cmake --install "$build" --prefix "$work/tree" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
bash "$root/scripts/msi.sh" --out "$work/old.msi" "$work/tree" || exit 1
bash "$root/scripts/msi.sh" --version "$newer" --out "$work/new.msi" "$work/tree" || exit 1
kq_wine_prefix

step "install $version silently, simulated provider, started on demand"
msiexec /i "$(winepath -w "$work/old.msi")" /qn PROVIDER=sim SERVICESTART=demand
for f in eKQLPDEV.dll eKQUtil.dll kqhost.exe KQPIPP.dll KQPLPTSim.dll kqclient.exe; do
  [ -f "$installed/eKQLPDEV/bin/$f" ] || fail "bin/$f not installed"
done
[ -f "$installed/eKQLPDEV/README.txt" ] || fail "README.txt not installed"
[ ! -e "$installed/eKQLPDEV/include" ] || fail "the development files are a feature left out by default"
path=$(w reg query "$provider_key" /v Path /reg:32 | sed -n 's/^ *Path *REG_SZ *//p')
[ "$path" = "$bin\\KQPLPTSim.dll" ] || fail "Path is '$path'"
status=$(w "$bin\\kqhost.exe" status)
grep -q "STOPPED (state 1)" <<<"$status" || fail "status: $status"
grep -q "BINARY_PATH_NAME  : \"$(sed 's/\\/\\\\/g' <<<"$bin")\\\\kqhost.exe\" service --dll \"" <<<"$status" ||
  fail "the image path is not quoted: $status"
grep -q "SERVICE_START_NAME: NT AUTHORITY\\\\LocalService" <<<"$status" || fail "account: $status"
w reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\eKQLocalDevice' | grep -q EventMessageFile ||
  fail "no event source"

step "start and one round trip"
kq_printer_add "LPT Printer A" "LPT1:"
out=$(w "$bin\\kqhost.exe" start) || fail "kqhost start: $out"
grep -q "RUNNING (state 4), process id" <<<"$out" || fail "start: $out"
out=$(w "$bin\\kqclient.exe" resolve "LPT Printer A") || fail "kqclient resolve: $out"
grep -q "0 OK (name resolved)" <<<"$out" || fail "resolve: $out"

step "the administrator points the device at the IPP provider; upgrade to $newer"
w reg add "$provider_key" /v Path /d "$bin\\KQPIPP.dll" /f /reg:32 >/dev/null
msiexec /i "$(winepath -w "$work/new.msi")" /qn
shown=$(w reg query "$uninstall_key" /s | grep -c 'DisplayName.*eKQAPI LocalDevice')
[ "$shown" = 1 ] || fail "$shown products installed after the upgrade (one expected)"
w reg query "$uninstall_key" /s | grep -q "DisplayVersion *REG_SZ *$newer" || fail "$newer is not the installed version"
path=$(w reg query "$provider_key" /v Path /reg:32 | sed -n 's/^ *Path *REG_SZ *//p')
[ "$path" = "$bin\\KQPIPP.dll" ] || fail "the administrator's Path was not kept: '$path'"
status=$(w "$bin\\kqhost.exe" status) || fail "after the upgrade (auto start) it is not running: $status"
grep -q "START_TYPE        : auto" <<<"$status" || fail "start type after the upgrade: $status"

step "uninstall"
msiexec /x "$(winepath -w "$work/new.msi")" /qn
[ ! -e "$installed" ] || fail "left in Program Files: $(find "$installed" | head -5)"
w reg query 'HKLM\SOFTWARE\ZARNO' >/dev/null && fail "left in the registry: $(w reg query 'HKLM\SOFTWARE\ZARNO' /s)"
w reg query 'HKLM\SYSTEM\CurrentControlSet\Services\eKQLocalDevice' >/dev/null && fail "the service is still listed"
w reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\eKQLocalDevice' >/dev/null &&
  fail "the event source is left"
w reg query "$uninstall_key" /s | grep -q 'eKQAPI LocalDevice' && fail "still in the list of installed programs"

if [ "$failures" -ne 0 ]; then
  echo "msi-test: $failures check(s) failed"
  exit 1
fi
echo "msi-test: installed, started, asked, upgraded and removed"
