#!/bin/bash
# Builds the libFuzzer targets with clang into build-fuzz and runs them side by side.
#
#   scripts/fuzz.sh [--time S] [--runs N] [TARGET...]
#
# By default each target runs a fixed number of inputs from a fixed seed (about 30 s
# each on 8 cores, at most 150 s), so that a run finds the same things every time;
# --time S fuzzes each target for S seconds instead, --runs N runs N inputs. Inputs that crash, leak,
# time out or exhaust memory go to build-fuzz/crashes/; exit 1 on any.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build-fuzz
CORPUS=$ROOT/../shared/corpus
SEEDS_OURS=$ROOT/tests/fuzz/seeds

# Inputs per target in the fixed run (a target that starts a child process per file,
# as JPEG XR does, runs fewer).
declare -A RUNS=(
  [fuzz_tiff]=7000 [fuzz_jpeg]=9000 [fuzz_png]=80000 [fuzz_gif]=18000 [fuzz_bmp]=15000
  [fuzz_ico]=30000 [fuzz_jxr]=3500 [fuzz_pcx]=3000 [fuzz_dib]=8000 [fuzz_convert]=2500
)
ALL="fuzz_tiff fuzz_jpeg fuzz_png fuzz_gif fuzz_bmp fuzz_ico fuzz_jxr fuzz_pcx fuzz_dib fuzz_convert"

# Seed folders per target, under the corpus (when present) and our own seeds.
seed_dirs() {
  case $1 in
    fuzz_tiff) echo "$CORPUS/libtiff-test/images $CORPUS/libtiffpic $CORPUS/fuzz/image-rs-tiff" ;;
    fuzz_jpeg) echo "$CORPUS/libjpeg-turbo-testimages $CORPUS/fuzz/libjpeg-turbo-seed-corpora" ;;
    fuzz_png) echo "$CORPUS/pngsuite/png $CORPUS/libpng-contrib $CORPUS/fuzz/libpng-crashers" ;;
    fuzz_gif) echo "$CORPUS/giflib" ;;
    fuzz_bmp|fuzz_dib) echo "$CORPUS/bmpsuite/g $CORPUS/bmpsuite/q $CORPUS/bmpsuite/b" ;;
    fuzz_ico) echo "$SEEDS_OURS/ico" ;;
    fuzz_jxr) echo "$CORPUS/jpegxr-jxrlib-fixtures" ;;
    fuzz_pcx) echo "$SEEDS_OURS/pcx" ;;
    fuzz_convert) echo "$CORPUS/libtiff-test/images $CORPUS/pngsuite/png $CORPUS/libjpeg-turbo-testimages" ;;
  esac
}

# The inputs of mended faults a target starts from too: its family's only, since one
# family's slow inputs (a header asking for a huge image) would slow every target.
regress_names() {
  case $1 in
    fuzz_tiff) echo "*.tif *.tiff" ;;
    fuzz_jpeg) echo "*.jpg *.jpeg" ;;
    fuzz_png) echo "*.png" ;;
    fuzz_gif) echo "*.gif" ;;
    fuzz_bmp|fuzz_dib) echo "*.bmp *.dib" ;;
    fuzz_ico) echo "*.ico" ;;
    fuzz_jxr) echo "*.jxr" ;;
    fuzz_pcx) echo "*.pcx" ;;
    fuzz_convert) echo "*.tif *.tiff *.png *.jpg" ;;
  esac
}

TIME=""
RUNS_ALL=""
TARGETS=()
while [ $# -gt 0 ]; do
  case $1 in
    --time) TIME=$2; shift 2 ;;
    --runs) RUNS_ALL=$2; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    fuzz_*) TARGETS+=("$1"); shift ;;
    *) echo "fuzz.sh: unknown argument $1 (targets: $ALL)" >&2; exit 2 ;;
  esac
done
[ ${#TARGETS[@]} -gt 0 ] || read -r -a TARGETS <<< "$ALL"
for t in "${TARGETS[@]}"; do
  [ -n "${RUNS[$t]:-}" ] || { echo "fuzz.sh: no target $t (targets: $ALL)" >&2; exit 2; }
done

LAUNCHER=()
if command -v ccache >/dev/null; then
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target "${TARGETS[@]}" | tail -1

# The limits of the robustness runner: malloc above the cap returns null, and the
# engine's own caps bound the bitmaps it keeps outside the allocator.
export KVWICUTIL_SECTION_COMMIT_LIMIT=1G KVWICUTIL_MAX_IMAGE_PIXELS=256M
export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1100:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

mkdir -p "$BUILD/crashes" "$BUILD/logs"
run_one() {
  local t=$1
  # A fresh working corpus each time: inputs kept from an earlier run would change
  # what a fixed seed finds. Seeds of more than 256 KiB only slow each run down.
  local work=$BUILD/corpus/$t seeds=$BUILD/seeds/$t
  rm -rf "$work" "$seeds"
  mkdir -p "$work" "$seeds"
  local d f n=0
  for d in $(seed_dirs "$t"); do
    [ -d "$d" ] || continue
    while IFS= read -r -d '' f; do
      n=$((n + 1))
      cp "$f" "$seeds/$n-${f##*/}"  # numbered: folders repeat names
    done < <(find "$d" -type f -size -257k -print0 | sort -z)
  done
  local pattern patterns
  read -r -a patterns <<< "$(regress_names "$t")"
  for pattern in "${patterns[@]}"; do
    for f in "$ROOT"/tests/fuzz/regress/$pattern; do
      if [ -f "$f" ]; then cp "$f" "$seeds/regress-${f##*/}"; fi
    done
  done
  [ -n "$(ls -A "$seeds")" ] || cp "$SEEDS_OURS"/*/* "$seeds"/
  local budget
  if [ -n "$TIME" ]; then
    budget=(-max_total_time="$TIME")
  else
    # The time cap only stops a target whose inputs have grown slow (a header
    # claiming a huge image costs the full decode): the stage stays within its budget.
    budget=(-runs="${RUNS_ALL:-${RUNS[$t]}}" -max_total_time="${KV_FUZZ_TIME_CAP:-150}")
  fi
  "$BUILD/tests/fuzz/$t" -seed=1 "${budget[@]}" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1100 \
    -dict="$ROOT/tests/fuzz/dict" -artifact_prefix="$BUILD/crashes/$t-" -print_final_stats=1 \
    "$work" "$seeds" >"$BUILD/logs/$t.log" 2>&1
}

declare -A PIDS
START=$(date +%s)
for t in "${TARGETS[@]}"; do
  run_one "$t" &
  PIDS[$t]=$!
done
failed=0
printf '%-14s %8s %8s %s\n' target runs seconds result
for t in "${TARGETS[@]}"; do
  if wait "${PIDS[$t]}"; then result=ok; else result="FAILED (build-fuzz/logs/$t.log)"; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$BUILD/logs/$t.log" 2>/dev/null | tail -1)
  secs=$(sed -n 's/.*Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$BUILD/logs/$t.log" 2>/dev/null | tail -1)
  printf '%-14s %8s %8s %s\n' "$t" "${runs:-?}" "${secs:-?}" "$result"
  if [ "$result" != ok ]; then
    grep -m1 -E 'ERROR|SUMMARY|Test unit written' "$BUILD/logs/$t.log" | sed 's/^/    /' || true
  fi
done
echo "fuzzing took $(( $(date +%s) - START )) s"
exit $failed
