#!/usr/bin/env bash
# scripts/run builds only the program it starts, then starts it with the
# arguments given; the release tree's targets of those programs hold no test
# program, no test harness and no benchmark, which are targets of their own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
passed=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { if [ "$2" = "$3" ]; then passed=$((passed + 1)); else fail "$1: got '$2', expected '$3'"; fi; }

# 1. A copy of scripts/run under a root of its own, whose setup, build and
# programs record how they were called.
fake="$work/fake"
mkdir -p "$fake/scripts" "$fake/build/release/shell" "$fake/build/release/zelk-smoke-manager"
cp "$root/scripts/run" "$fake/scripts/run"
record() {
  cat > "$1" <<STUB
#!/bin/sh
echo "$2 \$*" >> "$work/calls"
STUB
  chmod +x "$1"
}
record "$fake/scripts/setup" setup
record "$fake/scripts/build" build
record "$fake/build/release/shell/zelk-studio" zelk-studio
record "$fake/build/release/zelk-smoke-manager/zelk_smoke_manager" zelk_smoke_manager
runs=(
  "|setup ;build release zelk-studio;zelk-studio dev"
  "window list|setup ;build release zelk-studio;zelk-studio window list"
  "smoke-manager|setup ;build release zelk_smoke_manager;zelk_smoke_manager "
)
for entry in "${runs[@]}"; do
  args=${entry%%|*}
  expected=${entry#*|}
  : > "$work/calls"
  # shellcheck disable=SC2086
  QTWEBENGINE_DISABLE_SANDBOX=1 "$fake/scripts/run" $args > "$work/out" 2>&1 || fail "scripts/run $args failed: $(cat "$work/out")"
  check "scripts/run $args" "$(paste -sd ';' "$work/calls")" "$expected"
done

# 2. The release tree as scripts/build makes it, from these sources: what
# building each program takes, and the benchmarks' own target.
tree="$work/tree"
mkdir -p "$tree/scripts"
for entry in "$root"/*; do
  [ "$(basename "$entry")" = build ] || [ "$(basename "$entry")" = scripts ] || ln -s "$entry" "$tree/"
done
cp "$root/scripts/build" "$tree/scripts/build"
# Configured by the first call; ninja's tool lists the steps and builds nothing.
if ! "$tree/scripts/build" release -t targets > "$work/configure" 2>&1; then
  fail "the release tree could not be configured: $(tail -20 "$work/configure")"
else
  "$tree/scripts/build" release -t commands zelk-studio > "$work/studio"
  "$tree/scripts/build" release -t commands zelk_smoke_manager > "$work/smoke"
  "$tree/scripts/build" release -t commands bench > "$work/bench"
  "$tree/scripts/build" release -t commands all > "$work/all"
  echo "release tree: $(wc -l < "$work/studio") steps for zelk-studio, $(wc -l < "$work/smoke") for zelk_smoke_manager" \
    "with it, $(wc -l < "$work/all") for the whole tree"
  for programs in studio smoke; do
    if grep -E -- '_tests|_bench|web-harness|build:harness|sim_central|gtest' "$work/$programs" > "$work/extra"; then
      fail "building $programs takes more than it starts: $(head -3 "$work/extra")"
    else
      passed=$((passed + 1))
    fi
  done
  grep -q -- '-o shell/zelk-studio ' "$work/studio" || fail "building zelk-studio does not link it"
  grep -q -- '-o shell/zelk-studio ' "$work/smoke" || fail "building zelk_smoke_manager does not link the zelk-studio it starts"
  grep -q -- '-o zelk-smoke-manager/zelk_smoke_manager ' "$work/smoke" || fail "building zelk_smoke_manager does not link it"
  for bench in gateway_bench shell_bench smoke_manager_bench; do
    grep -q -- "-o bench/$bench " "$work/bench" || fail "the target bench does not build $bench"
  done
  if grep -q -- '_tests ' "$work/all"; then fail "the release tree builds test programs"; fi
  passed=$((passed + 1))
  # A tree that an earlier version made with its test programs is made again without them.
  sed -i 's/^ZELK_BUILD_TESTS:BOOL=OFF$/ZELK_BUILD_TESTS:BOOL=ON/' "$tree/build/release/CMakeCache.txt"
  "$tree/scripts/build" release -t targets > "$work/configure" 2>&1 || fail "the release tree could not be configured again"
  check "the release tree's tests after a second run" \
    "$(grep '^ZELK_BUILD_TESTS:' "$tree/build/release/CMakeCache.txt")" "ZELK_BUILD_TESTS:BOOL=OFF"
fi

if ((failures)); then echo "$passed passed, $failures failed"; exit 1; fi
echo "$passed passed, 0 failed"
