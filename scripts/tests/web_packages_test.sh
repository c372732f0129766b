#!/usr/bin/env bash
# scripts/web-packages, which setup and both build trees call: the packages
# are installed once for a lock file, by one caller when several come at
# once, again when the lock's content or the folder changed, and a failed
# install is tried again next time. A stand-in npm records each install.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/root/scripts" "$work/root/web"
cp "$root/scripts/web-packages" "$work/root/scripts/"
echo '{"name": "web", "private": true}' > "$work/root/web/package.json"
echo '{"lockfileVersion": 3, "packages": {}}' > "$work/root/web/package-lock.json"
# As npm ci does: the folder goes, then comes back whole; a second install
# running at the same time would find it half made.
cat > "$work/bin/npm" <<STUB
#!/bin/sh
echo "npm \$*" >> "$work/calls"
[ ! -e "$work/npm-fails" ] || { echo "npm error the registry said no" >&2; exit 1; }
rm -rf node_modules
sleep 1
mkdir node_modules
echo "added 1 package in 1s"
STUB
chmod +x "$work/bin/npm"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
installs() { grep -c "^npm ci" "$work/calls" 2>/dev/null || true; }
run() { PATH="$work/bin:$PATH" "$work/root/scripts/web-packages" > "$work/out" 2>&1; }

# 1. A fresh folder is installed, with one line that says so; the next call
# installs nothing and prints nothing.
run || fail "the first install failed: $(cat "$work/out")"
[ "$(installs)" = 1 ] || fail "first call: $(installs) installs"
[ "$(cat "$work/out")" = "Installing the web front end's packages (npm ci)" ] || fail "first call printed: $(cat "$work/out")"
run || fail "the second call failed: $(cat "$work/out")"
[ "$(installs)" = 1 ] || fail "second call installed again"
[ -s "$work/out" ] && fail "second call printed: $(cat "$work/out")"

# 2. A lock file touched but unchanged (a checkout) installs nothing; a
# changed one installs again, and so does a removed folder.
touch "$work/root/web/package-lock.json"
run
[ "$(installs)" = 1 ] || fail "an unchanged lock file installed again"
echo '{"lockfileVersion": 3, "packages": {"": {}}}' > "$work/root/web/package-lock.json"
run
[ "$(installs)" = 2 ] || fail "a changed lock file installed nothing"
rm -rf "$work/root/web/node_modules"
run
[ "$(installs)" = 3 ] || fail "a removed folder was not installed again"

# 3. Two trees that build at once: one install, and both find the packages.
rm -rf "$work/root/web/node_modules"
: > "$work/calls"
PATH="$work/bin:$PATH" "$work/root/scripts/web-packages" > "$work/out1" 2>&1 &
first=$!
PATH="$work/bin:$PATH" "$work/root/scripts/web-packages" > "$work/out2" 2>&1 || fail "the second caller failed"
wait "$first" || fail "the first caller failed"
[ "$(installs)" = 1 ] || fail "two callers at once installed $(installs) times"
[ -d "$work/root/web/node_modules" ] || fail "no packages after two callers"

# 4. A failed install says why, fails, and is tried again by the next call.
rm -rf "$work/root/web/node_modules"
: > "$work/calls"
touch "$work/npm-fails"
run && fail "a failed install passed"
grep -q "the registry said no" "$work/out" || fail "npm's error was not shown: $(cat "$work/out")"
rm "$work/npm-fails"
run || fail "the install after a failed one failed: $(cat "$work/out")"
[ "$(installs)" = 2 ] || fail "the failed install was not tried again"

if ((failures)); then echo "0 passed, $failures failed"; exit 1; fi
echo "4 passed, 0 failed"
