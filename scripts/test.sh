#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite.
# Usage: scripts/test.sh [--sanitize | --tsan] [extra ctest arguments]
#   --sanitize  the same suite in an AddressSanitizer + UBSan build (build-sanitize/),
#               then, when clang is present, a short run of every fuzz target
#               (build-fuzz/); any sanitizer report fails the run.
#   --tsan      the tests that read pages on several threads (recognition, the
#               scan and order commands, the sorting window's background
#               recognition) in a ThreadSanitizer build (build-tsan/); any data
#               race reported fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize=0
tsan=0
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=1
  shift
elif [ "${1:-}" = "--tsan" ]; then
  tsan=1
  shift
fi
jobs="$(nproc)"

if [ "$tsan" -eq 1 ]; then
  bash "$root/scripts/install-deps.sh"
  build="${PIXMEREL_TSAN_BUILD_DIR:-$root/build-tsan}"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXMEREL_WERROR=ON \
    -DPIXMEREL_TSAN=ON -DPIXMEREL_BUILD_BENCH=OFF
  cmake --build "$build" --parallel "$jobs" --target pixmerel-cli test_worker test_app
  # A report ends the process at once with a failing status, also in the
  # pixmerel-cli runs the tests start. Races inside the uninstrumented Qt and
  # OpenCV libraries are suppressed; never a frame of our own code.
  # (Lock-order reports are left out: the only ones seen are inside GDAL, which
  # OpenCV's codecs load, and this run is about data races.)
  export TSAN_OPTIONS="halt_on_error=1:exitcode=66:detect_deadlocks=0:suppressions=$root/scripts/tsan.supp"
  export QT_QPA_PLATFORM=offscreen
  # The tests that start threads of our own; a page read on one thread alone
  # (PageScanOrders) takes half an hour here and shows no race.
  tests='^(PageScanCli|Recognise|OrderCli|SortingRecognition|SortingWindow)\.'
  cd "$build"
  exec ctest --output-on-failure --parallel "$jobs" --timeout 1800 -R "$tests" "$@"
fi

if [ "$sanitize" -eq 0 ]; then
  bash "$root/scripts/install-deps.sh"
  build="${PIXMEREL_BUILD_DIR:-$root/build}"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXMEREL_WERROR=ON
  cmake --build "$build" --parallel "$jobs"
  export QT_QPA_PLATFORM=offscreen
  cd "$build"
  exec ctest --output-on-failure --parallel "$jobs" --timeout 600 "$@"
fi

bash "$root/scripts/install-deps.sh" --sanitize
build="${PIXMEREL_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXMEREL_WERROR=ON \
  -DPIXMEREL_SANITIZE=ON -DPIXMEREL_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$jobs"

# Every report stops the process with a failing exit code; leaks that only
# third-party libraries keep for the life of the process are suppressed.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen
(cd "$build" && ctest --output-on-failure --parallel "$jobs" --timeout 1800 "$@")

if ! command -v clang++ >/dev/null 2>&1; then
  echo "test.sh: clang++ not found, fuzz targets skipped" >&2
  exit 0
fi
fuzz_build="${PIXMEREL_FUZZ_BUILD_DIR:-$root/build-fuzz}"
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPIXMEREL_BUILD_FUZZ=ON -DPIXMEREL_BUILD_TESTS=OFF -DPIXMEREL_BUILD_BENCH=OFF
mapfile -t targets < <(cd "$root/fuzz" && ls ./*.cpp | sed 's|^\./||; s|\.cpp$||; s|^|fuzz_|')
cmake --build "$fuzz_build" --parallel "$jobs" --target "${targets[@]}"
seconds="${PIXMEREL_FUZZ_SECONDS:-30}"
for t in "${targets[@]}"; do
  corpus="$fuzz_build/corpus/$t"
  mkdir -p "$corpus"
  echo "test.sh: fuzzing $t for ${seconds}s" >&2
  log="$fuzz_build/$t.log"
  if ! (cd "$fuzz_build" && "./fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 \
      -print_final_stats=1 "$corpus" >"$log" 2>&1); then
    tail -n 200 "$log" >&2
    echo "test.sh: $t found a fault (log: $log)" >&2
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|#[0-9]+.*DONE)' "$log" >&2 || true
done
