#!/usr/bin/env bash
# Builds the fuzz targets natively (clang, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a bounded time.
#
#   scripts/fuzz.sh [--update-corpus] [target ...]
#
# Targets: mailbox_ring envelope request_parse ipp_response tls_records (default: all,
# run side by side). FUZZ_SECONDS sets the time per target (default 60). Fuzzing works on
# a copy of the stored corpus; --update-corpus merges the inputs that add
# coverage back into tests/fuzz/corpus/<target> after a clean run. Exits
# non-zero when a target crashes, and prints where the crash input is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fuzz="$root/tests/fuzz"
out="${KQ_BUILD_DIR:+$KQ_BUILD_DIR-native}"
out="${out:-$root/build-fuzz-native}"
seconds="${FUZZ_SECONDS:-60}"

update=0
targets=()
for arg in "$@"; do
  case "$arg" in
    --update-corpus) update=1 ;;
    mailbox_ring|envelope|send_queue|request_parse|ipp_response|tls_records) targets+=("$arg") ;;
    *) echo "unknown argument: $arg" >&2; exit 2 ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(mailbox_ring envelope send_queue request_parse ipp_response tls_records)

if ! command -v clang++ >/dev/null; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y clang
fi

# The native build of tests/fuzz/native: the same libraries as the Windows
# build, from the same lists, instrumented for libFuzzer and the sanitizers.
cmake -S "$fuzz/native" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
targets_built=()
for t in "${targets[@]}"; do targets_built+=("fuzz_$t" "replay_$t"); done
echo "building ${targets_built[*]} in $out"
cmake --build "$out" --target "${targets_built[@]}"
for t in "${targets[@]}"; do
  # The plain replay main, as the test run uses it, but under the sanitizers.
  "$out/replay_$t" "$fuzz/corpus/$t"
done

# All targets side by side, each on its own working corpus.
pids=()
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
[ "$failed" -eq 0 ] || exit 1

if [ "$update" -eq 1 ]; then
  for t in "${targets[@]}"; do
    before=$(ls "$fuzz/corpus/$t" | wc -l)
    "$out/fuzz_$t" -merge=1 -max_len=4096 "$fuzz/corpus/$t" "$out/work/$t" >"$out/logs/$t.merge.log" 2>&1
    echo "$t: corpus $before -> $(ls "$fuzz/corpus/$t" | wc -l) inputs"
  done
fi
