#!/usr/bin/env bash
# Builds the fuzz targets natively (clang, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer), with every Win32-free library, and runs each
# target for a bounded time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kq_me=fuzz
# The folder is taken before env.sh makes up a default.
out="${KQ_BUILD_DIR:+$KQ_BUILD_DIR-native}"
source "$here/env.sh"
root=$KQ_ROOT
fuzz="$root/tests/fuzz"
out="${out:-$root/build-fuzz-native}"
seconds="${FUZZ_SECONDS:-60}"
all=(mailbox_ring envelope send_queue request_parse ipp_response tls_records)

usage() {
  cat <<EOF
usage: scripts/fuzz.sh [--update-corpus] [TARGET ...]

Builds the fuzz targets and every Win32-free library (the pure/ folders)
natively (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in
build-fuzz-native/ (\$KQ_BUILD_DIR-native when KQ_BUILD_DIR is set), replays
the stored corpus, then fuzzes each target on a copy of it for FUZZ_SECONDS
seconds (default 60), all side by side.

  TARGET            ${all[*]} (default: all)
  --update-corpus   after a clean run, merge the inputs that add coverage
                    into tests/fuzz/corpus/TARGET

Exit code 0 when every target ran clean, 1 when one crashed (the crash input's
path is printed), 4 for a usage error.
EOF
}

update=0
targets=()
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    --update-corpus) update=1 ;;
    mailbox_ring|envelope|send_queue|request_parse|ipp_response|tls_records) targets+=("$arg") ;;
    -*) kq_usage_error "unknown option '$arg'" ;;
    *) kq_usage_error "unknown target '$arg' (${all[*]})" ;;
  esac
done
[[ $seconds =~ ^[1-9][0-9]{0,5}$ ]] || kq_usage_error "FUZZ_SECONDS: '$seconds' is not a number of seconds from 1 to 999999"
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

kq_traps
kq_lock "$out"

if ! command -v clang++ >/dev/null; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y clang
fi

# The native build of tests/fuzz/native: the same libraries as the Windows
# build, from the same folders, instrumented for libFuzzer and the
# sanitizers. Every pure/ folder's library is built, so one that came to need
# a Windows header fails here.
cmake -S "$fuzz/native" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
targets_built=(pure_libraries)
for t in "${targets[@]}"; do targets_built+=("fuzz_$t" "replay_$t"); done
echo "building ${targets_built[*]} in $out"
kq_step cmake --build "$out" -j "$KQ_JOBS" --target "${targets_built[@]}"
for t in "${targets[@]}"; do
  # The plain replay main, as the test run uses it, but under the sanitizers.
  "$out/replay_$t" "$fuzz/corpus/$t"
done

# All targets side by side, each on its own working corpus.
pids=()
end_fuzzers() { [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null; }
kq_at_exit end_fuzzers
for t in "${targets[@]}"; do
  work="$out/work/$t"
  crashes="$out/crashes/$t"
  mkdir -p "$work" "$crashes"
  cp -n "$fuzz/corpus/$t"/* "$work/" 2>/dev/null || true
  echo "fuzzing $t for ${seconds}s (log $out/logs/$t.log)"
  mkdir -p "$out/logs"
  "$out/fuzz_$t" -max_total_time="$seconds" -timeout=10 -max_len=4096 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$work" >"$out/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$t.log" | grep -o '[0-9]*$' || echo "?")
    echo "$t: clean, $runs runs in ${seconds}s"
  else
    failed=1
    echo "$t: CRASH (log $out/logs/$t.log)"
    grep -E 'ERROR: |invariant broken|runtime error' "$out/logs/$t.log" | head -5 || true
    grep -o 'Test unit written to .*' "$out/logs/$t.log" | sed 's/^/  crash input: /; s/Test unit written to //' || true
  fi
done
pids=()
[ "$failed" -eq 0 ] || exit 1

if [ "$update" -eq 1 ]; then
  for t in "${targets[@]}"; do
    before=$(ls "$fuzz/corpus/$t" | wc -l)
    "$out/fuzz_$t" -merge=1 -max_len=4096 "$fuzz/corpus/$t" "$out/work/$t" >"$out/logs/$t.merge.log" 2>&1
    echo "$t: corpus $before -> $(ls "$fuzz/corpus/$t" | wc -l) inputs"
  done
fi
