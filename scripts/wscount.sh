#!/usr/bin/env bash
# Counts wineserver requests per round trip, a measure of cost that the
# machine's load does not change: a private wineserver logs every request
# (-d1) while kqbench runs a block of floor round trips and a block of
# device status round trips, each between two named-event landmarks; the
# request lines between a block's landmarks, divided by its round trips,
# are the figure. Uses a Wine prefix of its own (build/wscount-prefix) and
# leaves the build's prefix and its wineserver alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kq_me=wscount
source "$here/env.sh"

usage() {
  cat <<'EOF'
usage: scripts/wscount.sh [ROUND_TRIPS]

Counts the wineserver requests of a round trip, which the machine's load
does not change: a private wineserver (-d1) logs every request while kqbench
runs ROUND_TRIPS floor round trips and as many device status round trips
(1 to 1000000, default 1000), each block between two named-event landmarks.
Builds first; uses a Wine prefix of its own (build/wscount-prefix) and the
log build/wscount.log. Exit code 0, 1 when the device needs more than 46
requests per round trip, 4 for a usage error.
EOF
}

case "${1:-}" in -h | --help) usage; exit 0 ;; esac
[ $# -le 1 ] || kq_usage_error "one number of round trips at most, not $#"
trips="${1:-1000}"
# kqbench's own range, checked before anything is built or started.
if ! [[ $trips =~ ^[1-9][0-9]{0,6}$ ]] || [ "$trips" -gt 1000000 ]; then
  kq_usage_error "'$trips' is not a number of round trips from 1 to 1000000"
fi
limit=46

kq_traps
kq_lock "$KQ_BUILD_DIR"
bash "$KQ_ROOT/scripts/setup.sh"
kq_build >/dev/null

export WINEPREFIX="$KQ_BUILD_DIR/wscount-prefix"
log="$KQ_BUILD_DIR/wscount.log"
# The private prefix is this script's alone: whatever runs in it is ended
# now, and everything it starts when the script ends.
kq_wine_stop "$WINEPREFIX"
kq_wine_begin
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wscount: creating the Wine prefix $WINEPREFIX (once, about 15 s)"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi

wineserver -f -d1 2>"$log" &
for _ in $(seq 50); do
  grep -q "wineserver: starting" "$log" 2>/dev/null && break
  sleep 0.1
done

cd "$KQ_BUILD_DIR/bin"
kq_step wine kqbench.exe wscount "$trips"
kq_wine_stop "$WINEPREFIX"

# Requests print as "<thread>: <name>( <fields> )", replies as "<name>() = ...".
count() {
  awk -v begin="KQWS_$1_begin" -v end="KQWS_$1_end" '
    index($0, "create_event(") && index($0, "\"" begin "\"") { on = 1; n = 0; next }
    index($0, "create_event(") && index($0, "\"" end "\"") { print n; found = 1; exit }
    on && $0 ~ /^[0-9a-f]+: [a-z0-9_]+\( / { n++ }
    END { if (!found) print -1 }' "$log"
}

status=0
for tag in floor device; do
  n=$(count "$tag")
  if [ "$n" -lt 0 ]; then
    echo "wscount: no landmarks for $tag in $log" >&2
    exit 2
  fi
  # The begin landmark's own close is counted once per block.
  per=$(awk -v n="$n" -v t="$trips" 'BEGIN { printf "%.2f", (n - 1) / t }')
  label=$([ "$tag" = floor ] && echo "floor (mailbox echo + 2 hand-offs)" || echo "device status round trip")
  printf '%-40s %8s wineserver requests per round trip (%s over %s)\n' "$label" "$per" "$((n - 1))" "$trips"
  if [ "$tag" = device ] && awk -v p="$per" -v l="$limit" 'BEGIN { exit !(p > l) }'; then
    echo "wscount: the device needs more than $limit" >&2
    status=1
  fi
done
exit $status
