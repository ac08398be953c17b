# Sourced by the scripts: the build folder and the private Wine prefix.
KQ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export KQ_BUILD_DIR="${KQ_BUILD_DIR:-$KQ_ROOT/build}"
export WINEPREFIX="$KQ_BUILD_DIR/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# Creates the prefix once, so that parallel first starts do not race, and
# keeps one wineserver alive across the many short test processes.
kq_wine_prefix() {
  mkdir -p "$KQ_BUILD_DIR"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating Wine prefix $WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w
  fi
  wineserver -p30 >/dev/null 2>&1 || true
}

kq_build() {
  cd "$KQ_ROOT"
  if [ ! -f "$KQ_BUILD_DIR/build.ninja" ]; then
    cmake --preset mingw -B "$KQ_BUILD_DIR" >/dev/null
  fi
  cmake --build "$KQ_BUILD_DIR" -j "$(nproc)"
}

# Everything a script needs before it runs anything: packages, build, prefix.
kq_prepare() {
  bash "$KQ_ROOT/scripts/setup.sh"
  kq_build
  kq_wine_prefix
}
