#!/usr/bin/env bash
# Builds vellod and runs the tests in four stages, each in its own build tree:
#   1. every test in the normal build (build/);
#   2. every test under AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/);
#   3. the concurrency tests under ThreadSanitizer (build-tsan/); whole-server tests there run the
#      ThreadSanitizer build of vellod, and a report in a test or in the server fails the test;
#   4. every fuzz target (clang, libFuzzer, AddressSanitizer and UBSan) over its seed corpus in
#      fuzz/corpus/ (build-fuzz/), so that every finding mended so far stays mended.
# The first stage that fails ends the script. Each stage says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

# The ThreadSanitizer stage runs these test suites ("Suite") or single tests ("Suite.Test").
tsan_tests=(
  # engine, admin: handler threads, the hand-over to them, the HTTP and administration listeners
  HoldTest HandOverTest HandlerThreadTest HttpListenerTest AdminListenerTest
  # response: the file cache, its lock and its users, the clock thread, the bandwidth budget, the
  # name resolver and the requests that wait for a client's name
  FileCacheTest CacheLockTest CacheStressTest DeleteWhileInUseTest ClockThreadTest SendDataTest
  NameResolverTest PeerNameParkTest
  # logging, access: the access-log writer, the session table, directory control texts
  LogWriterTest SessionTableTest ControlTextsTest
  # base, config, platform: the cached clock, MIME table reloads, the readiness set's wake-up
  HttpDateTest MimeTableTest ReadinessSetTest
  # whole-server tests, on the ThreadSanitizer build of vellod: requests, replies, the cache, logs,
  # access rules, starts, restarts, stops, slow clients, one handler, client names, administration
  RequestLineServerTest StaticServerTest UploadTest BigReplyTest CacheServerTest AccessServerTest
  AccessLogServerTest ServiceTest StartupTest RobustnessTest OneHandlerTest OneHandlerUploadTest
  ClientNamesTest AdminServerTest PristineInstallationTest
  # extensions: module calls on handler threads whose loop moves on, and on module threads handed
  # back to their handlers, pending requests
  # reported from an extension's own thread, module libraries loaded once across restarts
  IsapiServerTest IsapiTimeLimitTest ModuleServerTest ExtensionServerTest
  # request bodies a handler reads from its loop before the module runs on a module thread
  ModuleBodyServerTest ModuleBodyTimeLimitTest
)
# test_regex names...: a CTest regular expression matching the tests named "Suite" or "Suite.Test".
test_regex() {
  local name alternatives=()
  for name in "$@"; do
    if [[ $name == *.* ]]; then
      alternatives+=("${name//./\\.}\$")
    else
      alternatives+=("$name\\.")
    fi
  done
  local IFS='|'
  echo "^(${alternatives[*]})"
}

jobs=$(nproc)
timings=()
stage_start() { stage_began=$SECONDS; echo "=== $1"; }
stage_end() {
  timings+=("$(printf '%-52s %4d s' "$1" $((SECONDS - stage_began)))")
  printf '%s\n' "${timings[@]}"
}

stage_start "normal build and every test (build/)"
scripts/build.sh
(cd build && ctest -j"$jobs" --output-on-failure)
stage_end "normal build and every test (build/)"

stage_start "AddressSanitizer and UBSan, every test (build-sanitize/)"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELLOD_SANITIZE=ON >/dev/null
cmake --build build-sanitize
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j"$jobs" --output-on-failure)
stage_end "AddressSanitizer and UBSan, every test (build-sanitize/)"

stage_start "ThreadSanitizer, the concurrency tests (build-tsan/)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOD_TSAN=ON >/dev/null
cmake --build build-tsan
# The first report ends the process that made it with exit code 66: a test program fails its
# test, a server fails the test that runs it (the test support reads its standard error).
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
  ctest -j"$jobs" --output-on-failure -R "$(test_regex "${tsan_tests[@]}")")
stage_end "ThreadSanitizer, the concurrency tests (build-tsan/)"

stage_start "fuzz targets over their seed corpora (build-fuzz/)"
fuzz/run_fuzzers.sh --replay
stage_end "fuzz targets over their seed corpora (build-fuzz/)"
