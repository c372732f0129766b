#!/usr/bin/env bash
# scripts/setup on a machine that has everything: it must install nothing and
# call no apt-get; a listed name that is no installable package fails once,
# with its name, before anything is installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Stand-ins that record their calls, first on PATH.
mkdir -p "$work/bin"
for tool in apt-get sudo; do
  cat > "$work/bin/$tool" <<STUB
#!/bin/sh
echo "$tool \$*" >> "$work/calls"
STUB
  chmod +x "$work/bin/$tool"
done

# A copy of the script under a root of its own, with no web packages to install.
make_root() {
  mkdir -p "$1/scripts"
  cp "$root/scripts/setup" "$1/scripts/setup"
  cp "$2" "$1/scripts/packages.txt"
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# 1. Everything in the project's list is installed (scripts/test ran setup first).
make_root "$work/full" "$root/scripts/packages.txt"
: > "$work/calls"
for run in 1 2; do
  if ! PATH="$work/bin:$PATH" "$work/full/scripts/setup" > "$work/out" 2>&1; then
    fail "run $run of setup failed: $(cat "$work/out")"
  fi
done
if [ -s "$work/calls" ]; then fail "setup called: $(cat "$work/calls")"; fi
if [ -s "$work/out" ]; then fail "setup printed: $(cat "$work/out")"; fi

# 2. A name that no package carries: one clear failure, no install.
printf '# test list\nbash\nzelk-no-such-package-for-setup-test\n' > "$work/list.txt"
make_root "$work/bad" "$work/list.txt"
: > "$work/calls"
if PATH="$work/bin:$PATH" "$work/bad/scripts/setup" > "$work/out" 2>&1; then
  fail "setup passed with an unknown package"
fi
grep -q "not a package that can be installed: zelk-no-such-package-for-setup-test" "$work/out" ||
  fail "no message naming the package: $(cat "$work/out")"
grep -q "install" "$work/calls" && fail "setup tried to install: $(cat "$work/calls")"

if ((failures)); then echo "0 passed, $failures failed"; exit 1; fi
echo "2 passed, 0 failed"
