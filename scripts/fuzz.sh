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
    mailbox_ring|envelope|request_parse|ipp_response|tls_records) targets+=("$arg") ;;
    *) echo "unknown argument: $arg" >&2; exit 2 ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(mailbox_ring envelope request_parse ipp_response tls_records)

if ! command -v clang++ >/dev/null; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y clang
fi

sources_for() {
  case "$1" in
    mailbox_ring|envelope) echo "$root/common/MailboxRing.cpp $root/common/Envelope.cpp" ;;
    request_parse) echo "$root/eKQLPDEV/RequestParse.cpp $root/eKQLPDEV/NoCase.cpp $root/eKQLPDEV/ReturnCode.cpp" ;;
    ipp_response) echo "$root/ippprov/IppWire.cpp $root/ippprov/HttpReader.cpp $root/ippprov/IppReplies.cpp" ;;
    tls_records) echo "$root/ippprov/TlsRecords.cpp $root/ippprov/TlsTrust.cpp" ;;
  esac
}

common_flags=(-std=c++17 -g -O1 -Wall -Wextra -Werror
  -I"$fuzz" -I"$root/common" -I"$root/eKQLPDEV" -I"$root/ippprov" -I"$root/include")
sanitizers=(-fsanitize=address,undefined -fno-sanitize-recover=all)

mkdir -p "$out"
for t in "${targets[@]}"; do
  echo "building fuzz_$t and replay_$t in $out"
  # shellcheck disable=SC2046
  clang++ "${common_flags[@]}" "${sanitizers[@]}" -fsanitize=fuzzer \
    -o "$out/fuzz_$t" "$fuzz/fuzz_$t.cpp" $(sources_for "$t")
  # The plain replay main, as the test run uses it, but under the sanitizers.
  # shellcheck disable=SC2046
  clang++ "${common_flags[@]}" "${sanitizers[@]}" \
    -o "$out/replay_$t" "$fuzz/ReplayMain.cpp" "$fuzz/fuzz_$t.cpp" $(sources_for "$t")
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
