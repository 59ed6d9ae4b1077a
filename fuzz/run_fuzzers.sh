#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UBSan, in build-fuzz/) and runs them.
#
#   fuzz/run_fuzzers.sh --replay              each target over its seed corpus once (seconds)
#   fuzz/run_fuzzers.sh [--seconds N] [--nice] [--background] [target...]
#                                             each target (all without names) for N seconds
#                                             (default 300), one after the other
#
# Fuzzing keeps what it learns in build-fuzz/corpus/<target>/ (the seeds of fuzz/corpus/<target>/
# are read too, never written), and a finding goes to build-fuzz/findings/<target>-crash-...; a
# finding that is mended becomes a seed and a test. --nice runs the targets at nice 19, and
# --background runs the whole loop in the background (output in build-fuzz/fuzz.log) and prints
# its process id. At the end each target has a line: its name, its seconds, the CPU seconds it had,
# its runs and its findings. JOBS limits the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${VELLOD_FUZZ_BUILD:-build-fuzz}

replay=0
seconds=300
nice_level=""
background=0
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --replay) replay=1 ;;
    --seconds) seconds=$2; shift ;;
    --nice) nice_level="nice -n 19" ;;
    --background) background=1 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do
    targets+=("$(basename "$dir")")
  done
fi

if [ "$background" = 1 ]; then
  mkdir -p "$build"
  args=(--seconds "$seconds")
  if [ -n "$nice_level" ]; then args+=(--nice); fi
  nohup "$0" "${args[@]}" "${targets[@]}" >"$build/fuzz.log" 2>&1 &
  echo "fuzzing in the background: pid $!, output in $build/fuzz.log"
  exit 0
fi

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELLOD_FUZZ=ON -DVELLOD_SANITIZE=ON >/dev/null
fi
$nice_level cmake --build "$build" --target "${targets[@]}" ${JOBS:+-j "$JOBS"}

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
summary=()
failed=0
for target in "${targets[@]}"; do
  binary=$root/$build/fuzz/$target
  seeds=$root/fuzz/corpus/$target
  corpus=$root/$build/corpus/$target
  findings=$root/$build/findings
  mkdir -p "$corpus" "$findings"
  log=$root/$build/$target.log
  run_in=$root
  env=()
  seed_args=("$seeds")
  corpus_args=("$corpus")
  prefix=$findings/$target-
  if [ "$target" = config_loader_fuzz ]; then
    # It locks itself into a directory with chroot: the corpus goes inside, named relative to it.
    jail=$(mktemp -d "${TMPDIR:-/tmp}/vellod-fuzz-jail-XXXXXX")
    cp -r "$seeds" "$jail/seeds"
    cp -r "$corpus" "$jail/corpus"
    run_in=$jail
    env=(VELLOD_FUZZ_JAIL="$jail" ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0")
    seed_args=(seeds)
    corpus_args=(corpus)
    prefix=findings-
  fi
  if [ "$replay" = 1 ]; then
    inputs=()
    while IFS= read -r seed; do inputs+=("$seed"); done < <(cd "$run_in" && ls -d "${seed_args[0]}"/*)
    (cd "$run_in" && env "${env[@]}" "$binary" -runs=1 "${inputs[@]}") >"$log" 2>&1 || {
      echo "$target: a seed fails (see $log)"; tail -n 30 "$log"; failed=1; }
    summary+=("$(printf '%-20s replayed %3d seeds' "$target" "${#inputs[@]}")")
  else
    started=$SECONDS
    # The CPU time the target had (on a busy machine a niced target gets less than its seconds).
    TIMEFORMAT='%U %S'
    cpu=$( { time (cd "$run_in" && env "${env[@]}" $nice_level "$binary" \
      -max_total_time="$seconds" -artifact_prefix="$prefix" -print_final_stats=1 \
      "${corpus_args[@]}" "${seed_args[@]}" >"$log" 2>&1) ; } 2>&1 ) || failed=1
    cpu=$(echo "${cpu:-0 0}" | awk '{ printf "%d", $1 + $2 }')
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    summary+=("$(printf '%-20s %5d s, %5d CPU s, %10s runs' "$target" $((SECONDS - started)) \
      "$cpu" "$runs")")
  fi
  if [ -n "${jail:-}" ]; then
    cp -r "$jail/corpus/." "$corpus/" 2>/dev/null || true
    for found in "$jail"/findings-*; do
      [ -e "$found" ] && cp "$found" "$findings/$target-$(basename "$found" | sed 's/^findings-//')"
    done
    rm -rf "$jail"
    jail=""
  fi
done
for target in "${targets[@]}"; do
  count=$(find "$root/$build/findings" -name "$target-*" 2>/dev/null | wc -l)
  for line in "${summary[@]}"; do
    if [[ $line == "$target "* ]]; then echo "$line, findings: $count"; fi
  done
done
exit $failed
