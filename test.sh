#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in a
# release-with-assertions build, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the tests that run
# more than one thread (label "threads") under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs" --target kiv_unit_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L unit --output-on-failure -j"$jobs" --timeout 900

# Only the threaded tests' executables are built here. Any report fails the
# test; there are no suppressions.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_TSAN=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target kiv_thread_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -L threads --output-on-failure -j"$jobs" --timeout 600
echo "test.sh: all tests passed"
