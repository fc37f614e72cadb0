#!/usr/bin/env bash
# The Debian package as a user gets it: installed with dpkg -i, the programs
# run from the PATH in an empty folder with no build tree in reach (the demo,
# the versions, the man pages in place), then removed, leaving none of its
# files behind. Needs root (dpkg -i); without it, says so and skips.
#
# Usage: tests/package/deb_installed.sh toldex_VERSION_amd64.deb
set -euo pipefail
deb=$(realpath "$1")
name=deb_installed

if [[ $(id -u) -ne 0 ]]; then
  echo "$name: SKIPPED: installing a package needs root (run as root, as CI does)"
  exit 0
fi
version=$(dpkg-deb -f "$deb" Version)
package=$(dpkg-deb -f "$deb" Package)
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then
  echo "$name: $package is installed already (from an earlier run?): purging it first"
  dpkg --purge "$package" >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/toldex-deb.XXXXXX")
installed_files=$work/files
cleanup() {
  if dpkg-query -W -f="\${Status}" "$package" 2>/dev/null | grep -q " installed"; then
    dpkg --purge "$package" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "$name: FAILED: $*"; failures=$((failures + 1)); }

dpkg -i "$deb"
dpkg -L "$package" >"$installed_files"

# Nothing of a build tree: an empty folder, a plain environment.
empty=$work/empty
mkdir "$empty"
run() { (cd "$empty" && env -i PATH=/usr/bin:/bin HOME="$empty" TERM=dumb "$@"); }

[[ $(run sh -c "command -v toldex") == /usr/bin/toldex ]] || fail "toldex is not /usr/bin/toldex on the PATH"
[[ $(run toldex --version) == "toldex $version" ]] || fail "toldex --version says '$(run toldex --version)', not 'toldex $version'"
[[ $(run plcsim --version) == "plcsim $version" ]] || fail "plcsim --version says '$(run plcsim --version)', not 'plcsim $version'"
for page in toldex plcsim; do
  [[ -s /usr/share/man/man1/$page.1.gz ]] || fail "no man page $page(1)"
done
[[ -s /usr/share/doc/toldex/html/index.html ]] || fail "no HTML docs"

# toldex finds the driver in /usr/lib/toldex by itself.
info=$(run toldex info 2>&1) || fail "toldex info failed: $info"
grep -q "/usr/lib/toldex/libtoldexdr.so" <<<"$info" || fail "toldex info does not show the driver of /usr/lib/toldex: $info"

echo "$name: toldex demo --duration 4 --plain"
status=0
demo=$(run toldex demo --duration 4 --plain 2>&1) || status=$?
echo "$demo"
[[ $status -eq 0 ]] || fail "the demo exited with $status"
grep -q "^Summary after" <<<"$demo" || fail "the demo printed no summary"
[[ -z $(ls -A "$empty") ]] || fail "the demo left files in its folder: $(ls -A "$empty")"

# Removed, and purged: every file it brought is gone, and its folders.
dpkg --remove "$package" >/dev/null
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "config-files"; then
  dpkg --purge "$package" >/dev/null
fi
while read -r path; do
  [[ -f $path || -L $path ]] && fail "$path is still there after the package was removed"
done <"$installed_files"
for folder in /usr/lib/toldex /usr/share/doc/toldex; do
  [[ -e $folder ]] && fail "$folder is still there after the package was removed"
done
[[ -z $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep " installed") ]] ||
  fail "dpkg still lists $package as installed"

if [[ $failures -ne 0 ]]; then
  echo "$name: $failures failed"
  exit 1
fi
echo "$name: passed ($(grep -c . "$installed_files") paths installed and removed)"
