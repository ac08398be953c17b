# Sourced by the scripts: the build folder and the private Wine prefix.
# KQ_PRESET picks the compiler: mingw (GCC, the default, in build/) or
# mingw-clang (clang and lld, in build-clang/). KQ_BUILD_DIR overrides the folder.
KQ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export KQ_PRESET="${KQ_PRESET:-mingw}"
case "$KQ_PRESET" in
  mingw) kq_default_dir="$KQ_ROOT/build" ;;
  mingw-clang) kq_default_dir="$KQ_ROOT/build-clang" ;;
  *) echo "unknown KQ_PRESET $KQ_PRESET (mingw or mingw-clang)" >&2; return 2 2>/dev/null || exit 2 ;;
esac
export KQ_BUILD_DIR="${KQ_BUILD_DIR:-$kq_default_dir}"
export KQ_JOBS="${KQ_JOBS:-8}"
export WINEPREFIX="$KQ_BUILD_DIR/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# Creates the prefix once, so that parallel first starts do not race, and
# keeps one wineserver alive across the many short test processes. The first
# program of a wineserver session starts Wine's own background processes
# (services.exe, explorer.exe, ...) with its output: start them here on
# /dev/null, or they hold the pipes of the first tests open until they end.
kq_wine_prefix() {
  mkdir -p "$KQ_BUILD_DIR"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating Wine prefix $WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w
  fi
  wineserver -p30 >/dev/null 2>&1 || true
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

# Keeps Wine's desktop process alive, on /dev/null, for as long as fd 9
# stays open (tests/desktop): else the first test that needs a desktop lends
# it its output pipe, and ctest waits on that test until the run is over.
# Returns once the desktop is held, so no test can start it first; a holder
# that is not ready within 30 s is let go, and the tests run without one.
kq_hold_desktop() {
  local ready="$KQ_BUILD_DIR/desktophold.ready" i
  rm -f "$ready"
  exec 9> >(cd "$KQ_BUILD_DIR" && exec wine bin/desktophold.exe desktophold.ready >/dev/null 2>&1)
  for i in $(seq 300); do
    [ -e "$ready" ] && { rm -f "$ready"; return 0; }
    sleep 0.1
  done
  exec 9>&-
  echo "note: Wine's desktop could not be held; tests that start it wait for it" >&2
}

# Configures every time, so a folder made before a preset changed still gets
# the preset's settings.
kq_build() {
  cd "$KQ_ROOT"
  cmake --preset "$KQ_PRESET" -B "$KQ_BUILD_DIR" >/dev/null
  cmake --build "$KQ_BUILD_DIR" -j "$KQ_JOBS"
}

# Everything a script needs before it runs anything: packages, build, prefix.
kq_prepare() {
  bash "$KQ_ROOT/scripts/setup.sh"
  kq_build
  kq_wine_prefix
}

# One argument as it is typed into a shell: bare when nothing in it is
# special, else quoted.
kq_shell_word() {
  local a=$1
  if [[ $a =~ ^[A-Za-z0-9_./:=@%+,-]+$ ]]; then
    printf '%s' "$a"
  elif [[ $a != *[\"\$\`\\!]* ]]; then
    printf '"%s"' "$a"
  else
    printf "'%s'" "${a//\'/\'\\\'\'}"
  fi
}

# The command line as it can be pasted into a shell in build/bin.
kq_show_client() {
  local line="\$ wine kqclient.exe" a
  for a in "$@"; do line+=" $(kq_shell_word "$a")"; done
  echo "$line"
}
