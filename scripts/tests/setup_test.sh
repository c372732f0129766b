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

# 3. A Node.js older than the web front end needs (Debian 12 has 18): setup
# has npm fetch the one release it names, installs it only when its digest is
# the one named, and fails clearly when it cannot.
printf '# test list\nbash\n' > "$work/short.txt"
make_root "$work/node" "$work/short.txt"
mkdir -p "$work/old-node"
cat > "$work/old-node/node" <<STUB
#!/bin/sh
cat "$work/node-version"
STUB
cat > "$work/old-node/npm" <<STUB
#!/bin/sh
echo "npm \$*" >> "$work/calls"
case "\$1" in
  pack) for arg; do package=\$arg; done
        printf '%s' "\${NPM_TARBALL:-stub release}" > "\$(echo "\$package" | sed 's/@/-/').tgz" ;;
  install) [ -z "\${NPM_FAILS:-}" ] || exit 1
           echo v20.20.2 > "$work/node-version" ;;
esac
STUB
chmod +x "$work/old-node/node" "$work/old-node/npm"
arch=$(dpkg --print-architecture | sed 's/amd64/x64/')
release=$(sed -n 's/^node_release=//p' "$root/scripts/setup")
# The copy names the stand-in's tarball as the release, so that the digest
# check itself is what each row tests.
stub_digest="sha512-$(printf '%s' 'stub release' | python3 -c 'import base64, hashlib, sys; print(base64.b64encode(hashlib.sha512(sys.stdin.buffer.read()).digest()).decode())')"
sed -i "s|node_integrity=sha512-[A-Za-z0-9+/=]*|node_integrity=$stub_digest|" "$work/node/scripts/setup"
for outcome in installs altered fails; do
  echo v18.20.4 > "$work/node-version"
  : > "$work/calls"
  fails="" tarball="stub release"
  [ "$outcome" != fails ] || fails=1
  [ "$outcome" != altered ] || tarball="another release"
  if NPM_FAILS=$fails NPM_TARBALL=$tarball PATH="$work/old-node:$work/bin:$PATH" "$work/node/scripts/setup" > "$work/out" 2>&1; then
    [ "$outcome" = installs ] || fail "setup passed when Node.js could not be installed ($outcome): $(cat "$work/out")"
  else
    [ "$outcome" != installs ] || fail "setup failed with Node.js installed: $(cat "$work/out")"
  fi
  grep -q "^npm pack .*node-linux-$arch@$release\$" "$work/calls" ||
    fail "setup did not fetch Node.js $release ($outcome): $(cat "$work/calls")"
  case $outcome in
    altered)
      grep -q "is not the release this script names" "$work/out" || fail "no word on the altered download: $(cat "$work/out")"
      grep -q "^npm install" "$work/calls" && fail "setup installed an altered download: $(cat "$work/calls")" ;;
    *)
      grep -q "^npm install --global --prefix /usr/local .*node-linux-$arch-$release.tgz\$" "$work/calls" ||
        fail "setup did not install the fetched Node.js ($outcome): $(cat "$work/calls")" ;;
  esac
  [ "$outcome" != fails ] || grep -q "setup: Node.js $release could not be installed" "$work/out" ||
    fail "no message that Node.js is missing: $(cat "$work/out")"
  grep -q "Node.js v18.20.4 is older than 20.19.0" "$work/out" || fail "no word on the old Node.js: $(cat "$work/out")"
done

# 4. Every package of the web front end's lock accepts the oldest Node.js
# that setup lets pass, and the one running here.
floor=$(sed -n 's/^node_floor=//p' "$root/scripts/setup")
if [ -d "$root/web/node_modules/semver" ]; then
  refused=$(cd "$root/web" && node -e '
    const semver = require("semver");
    const lock = require("./package-lock.json");
    for (const [path, entry] of Object.entries(lock.packages)) {
      const range = entry.engines && entry.engines.node;
      if (!range || entry.optional) continue;
      for (const version of [process.argv[1], process.versions.node]) {
        if (!semver.satisfies(version, range)) console.log(`${path} ${entry.version} wants ${range}, not ${version}`);
      }
    }' "$floor")
  [ -z "$refused" ] || fail "packages that do not run on the Node.js setup provides: $refused"
else
  fail "web/node_modules has no semver to read the packages' Node.js ranges with (run scripts/setup)"
fi

if ((failures)); then echo "0 passed, $failures failed"; exit 1; fi
echo "4 passed, 0 failed"
