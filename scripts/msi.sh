#!/usr/bin/env bash
# Builds the Windows Installer package (MSI) of an install tree with wixl,
# Debian's WiX 3 compiler, from cmake/eKQLPDEV.wxs: the same tree the ZIP
# holds (cmake --install, or CPack's staging folder; cpack -G External runs
# this script through cmake/KqMsi.cmake).
#
#   scripts/msi.sh [--version X.Y.Z] [--out FILE] TREE
#
# The version is the tree's own (its CMake package eKQConfigVersion.cmake),
# unless --version gives another (the upgrade test builds a newer one).
# Exit code 0 with the MSI written, 1 when it could not be built, 4 on a
# usage error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

usage() {
  cat <<'EOF'
usage: scripts/msi.sh [--version X.Y.Z] [--out FILE] TREE
Builds the MSI of the install tree TREE (bin/, include/, lib/, README.txt)
with wixl from cmake/eKQLPDEV.wxs.
  --version X.Y.Z   the package's version (default: the tree's, from
                    lib/cmake/eKQ/eKQConfigVersion.cmake)
  --out FILE        where the MSI goes (default: eKQLPDEV-VERSION-win32.msi
                    in the current folder)
  --help            this text
Exit codes: 0 built, 1 not built, 4 usage error.
EOF
}
fail_usage() {
  echo "msi: $1" >&2
  echo "run 'scripts/msi.sh --help' for the options" >&2
  exit 4
}

version="" out="" tree=""
while [ $# -gt 0 ]; do
  case "$1" in
    --help | -h) usage; exit 0 ;;
    --version) [ $# -ge 2 ] || fail_usage "--version needs X.Y.Z"; version=$2; shift 2 ;;
    --version=*) version=${1#*=}; shift ;;
    --out) [ $# -ge 2 ] || fail_usage "--out needs a file"; out=$2; shift 2 ;;
    --out=*) out=${1#*=}; shift ;;
    -*) fail_usage "unknown option $1" ;;
    *) [ -z "$tree" ] || fail_usage "one install tree only ('$1' is a second)"; tree=$1; shift ;;
  esac
done
[ -n "$tree" ] || fail_usage "no install tree given"
[ -d "$tree" ] || fail_usage "$tree is not a folder"
tree=$(cd "$tree" && pwd)
if [ -z "$version" ]; then
  version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$tree/lib/cmake/eKQ/eKQConfigVersion.cmake" 2>/dev/null || true)
  [ -n "$version" ] || fail_usage "$tree has no lib/cmake/eKQ/eKQConfigVersion.cmake: give --version"
fi
[[ $version =~ ^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,5}$ ]] || fail_usage "--version '$version' is not major.minor.patch"
[ -n "$out" ] || out="$PWD/eKQLPDEV-$version-win32.msi"
command -v wixl >/dev/null || { echo "msi: wixl is missing (scripts/setup.sh installs it)" >&2; exit 1; }
for f in README.txt bin/eKQLPDEV.dll bin/eKQUtil.dll bin/kqhost.exe bin/KQPIPP.dll bin/KQPLPTSim.dll \
    bin/KQPLPTSim.sample.toml bin/kqclient.exe; do
  [ -f "$tree/$f" ] || { echo "msi: $tree/$f is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kqmsi.XXXXXX")
trap 'rm -rf "$work"' EXIT

# wixl takes sources relative to its folder: the tree is linked in there.
ln -s "$tree" "$work/tree"
cp "$root/cmake/eKQLPDEV.wxs" "$work/"

# The development files, folder by folder, a component per file.
ident() { printf 'dev_%s' "$(printf '%s' "$1" | tr -c 'A-Za-z0-9_.' '_')"; }
xml() { sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g; s/"/\&quot;/g' <<<"$1"; }
dev_folder() {
  local rel=$1 f sub
  echo "<Directory Id=\"$(ident "d_$rel")\" Name=\"$(xml "$(basename "$rel")")\">"
  for f in "$tree/$rel"/*; do
    [ -f "$f" ] || continue
    f=${f#"$tree/"}
    echo "<Component Id=\"$(ident "c_$f")\" Guid=\"*\" Win64=\"no\">"
    echo "<File Id=\"$(ident "f_$f")\" Source=\"tree/$(xml "$f")\" KeyPath=\"yes\"/></Component>"
    echo "$(ident "c_$f")" >>"$work/devcomponents"
  done
  for sub in "$tree/$rel"/*/; do
    [ -d "$sub" ] && dev_folder "$rel/$(basename "$sub")"
  done
  echo "</Directory>"
}
: >"$work/devcomponents"
{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi"><Fragment>'
  echo '<DirectoryRef Id="INSTALLDIR">'
  for top in include lib; do
    [ -d "$tree/$top" ] && dev_folder "$top"
  done
  echo '</DirectoryRef></Fragment><Fragment><ComponentGroup Id="DevFiles">'
  while IFS= read -r id; do echo "<ComponentRef Id=\"$id\"/>"; done <"$work/devcomponents"
  echo '</ComponentGroup></Fragment></Wix>'
} >"$work/devfiles.wxs"

# One product code per version, from the version itself.
digest=$(printf 'eKQLPDEV product %s' "$version" | md5sum | cut -c1-32)
product="${digest:0:8}-${digest:8:4}-${digest:12:4}-${digest:16:4}-${digest:20:12}"
product=${product^^}
if ! (cd "$work" && wixl -a x86 -D Version="$version" -D ProductCode="$product" -D Tree=tree -o package.msi eKQLPDEV.wxs devfiles.wxs) \
    >"$work/wixl.log" 2>&1 || [ ! -s "$work/package.msi" ]; then
  cat "$work/wixl.log" >&2
  echo "msi: wixl failed" >&2
  exit 1
fi
mkdir -p "$(dirname "$out")"
mv "$work/package.msi" "$out"
echo "msi: $out ($version, product code {$product}, $(du -k "$out" | cut -f1) KB)"
