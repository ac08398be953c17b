#!/usr/bin/env bash
# Installs the cross toolchains (MinGW-w64 GCC; clang, lld and the LLVM tools
# for the second build), Wine, GoogleTest sources, the tools' header-only
# libraries (CLI11, nlohmann/json, toml++), the IPP printer simulator
# (ippeveprinter) with the D-Bus daemon it needs and openssl for its test
# certificates, the CUPS scheduler (cupsd: the tests run private
# instances of it and never use or touch the system's), and wixl with
# msitools for the MSI (scripts/msi.sh), when missing.
# Safe to run again: it only installs what is not there yet.
set -euo pipefail

case "${1:-}" in
  "") ;;
  -h | --help)
    cat <<'EOF'
usage: scripts/setup.sh

Installs with apt what the build, the tests and the demos need and is
missing: i386 multiarch, Wine, the MinGW-w64 posix cross compiler, clang,
lld and the LLVM tools, CMake, Ninja, GoogleTest sources, CLI11,
nlohmann/json, toml++, ippeveprinter with the D-Bus daemon, and openssl.
Every other script runs it first; it does nothing when all is there.
EOF
    exit 0
    ;;
  *)
    echo "setup: takes no arguments ('$1')" >&2
    echo "run 'scripts/setup.sh --help' for the usage" >&2
    exit 4
    ;;
esac

need=()
dpkg --print-foreign-architectures | grep -qx i386 || NEED_ARCH=1
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in wine wine32:i386 g++-mingw-w64-i686-posix clang lld llvm cmake googletest ninja-build \
    libcli11-dev nlohmann-json3-dev libtomlplusplus-dev cups-ipp-utils dbus-daemon openssl cups-daemon \
    wixl msitools; do
  have "$p" || need+=("$p")
done
if [ "${NEED_ARCH:-0}" = 1 ] || [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  if [ "${NEED_ARCH:-0}" = 1 ]; then $SUDO dpkg --add-architecture i386; fi
  echo "setup: installing with apt (once, a few minutes): ${NEED_ARCH:+the i386 architecture, }${need[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
# The posix thread model gives std::thread and std::mutex to GoogleTest.
if [ -x /usr/bin/i686-w64-mingw32-g++-posix ]; then
  if ! update-alternatives --query i686-w64-mingw32-g++ 2>/dev/null | grep -q 'Value: .*posix'; then
    SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
    $SUDO update-alternatives --set i686-w64-mingw32-g++ /usr/bin/i686-w64-mingw32-g++-posix >/dev/null 2>&1 || true
    $SUDO update-alternatives --set i686-w64-mingw32-gcc /usr/bin/i686-w64-mingw32-gcc-posix >/dev/null 2>&1 || true
  fi
fi
