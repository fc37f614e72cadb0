#!/usr/bin/env bash
# The Windows zip as a user gets it: unpacked into an empty folder, its
# toldex.exe runs under Wine from that folder alone and finds the driver
# beside it: the version, the driver's own information, the sample
# initialisation file, and reads of simulated PLCs (served by the Linux
# toldex) through the driver. The version resources of the three binaries say
# the package's version.
#
# Usage: tests/package/zip_wine.sh toldex-VERSION-win32.zip LINUX_TOLDEX
#   LINUX_TOLDEX  the Linux toldex that simulates the PLCs: a program, or the
#                 Debian package to take it from
# The 32-bit zip runs under Wine's 32-bit loader (under qemu-i386 where the
# machine cannot run 32-bit programs: cmake/wine-run), the 64-bit one under
# wine64.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
zip=$(realpath "$1")
linux_toldex=$(realpath "$2")
name="zip_wine ($(basename "$zip"))"

work=$(mktemp -d "${TMPDIR:-/tmp}/toldex-zip.XXXXXX")
prefix=$work/wine-prefix
cleanup() {
  [[ ! -d $prefix ]] || WINEPREFIX=$prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "$name: FAILED: $*"; failures=$((failures + 1)); }

if [[ $linux_toldex == *.deb ]]; then
  dpkg-deb -x "$linux_toldex" "$work/deb"
  linux_toldex=$work/deb/usr/bin/toldex
fi
case $zip in
  *-win64.zip) loader=/usr/lib/wine/wine64 ;;
  *) loader=/usr/lib/wine/wine ;;
esac
export TOLDEX_WINE_LINGER=${TOLDEX_WINE_LINGER:-10}
wine=("$repo/cmake/wine-run" --prefix "$prefix" --loader "$loader" --)

unpacked=$work/empty
mkdir "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
folder=$(find "$unpacked" -mindepth 1 -maxdepth 1 -type d)
version=$(basename "$folder" | sed -E 's/^toldex-(.*)-win(32|64)$/\1/')
for file in TOLDEXDR.DLL toldex.exe QIRPRO.dll TOLDEX01.INT docs/html/index.html docs/html/tag-format-dialog.png; do
  [[ -s $folder/$file ]] || fail "the zip has no $file"
done

# Runs toldex.exe of the unpacked folder, in that folder; output without CRs.
toldex_exe() { (cd "$folder" && "${wine[@]}" ./toldex.exe "$@" </dev/null 2>&1 | tr -d '\r'); }

out=$(toldex_exe --version) || fail "toldex.exe --version failed: $out"
[[ $out == "toldex $version" ]] || fail "toldex.exe --version says '$out', not 'toldex $version'"

out=$(toldex_exe info) || fail "toldex.exe info failed: $out"
echo "$out"
grep -q "TOLDEXDR.DLL" <<<"$out" || fail "toldex.exe info names no TOLDEXDR.DLL"
grep -q "Modicon Modbus TCP/IP" <<<"$out" || fail "toldex.exe info shows no driver name"

out=$(toldex_exe check-config) || fail "toldex.exe check-config of the sample TOLDEX01.INT failed: $out"

# Simulated PLCs for the driver: the Linux toldex serves them, writes their
# initialisation file in a folder of its own and runs toldex.exe (the
# unpacked one, by its path) while they serve.
plant=$work/plant
mkdir "$plant"
status=0
out=$(cd "$plant" && "$linux_toldex" sim --station 1=127.0.0.71 --station 2=127.0.0.72 --backup 1=2 --ini . \
  --run "${wine[@]}" "$folder/toldex.exe" poll 0140010 0171001 '$NUMCOMMS:01' </dev/null 2>&1 | tr -d '\r') || status=$?
echo "$out"
[[ $status -eq 0 ]] || fail "toldex.exe poll of the simulated PLCs exited with $status"
grep -q "0140010" <<<"$out" || fail "toldex.exe poll printed no 0140010"

# The version resources: FileVersion and ProductVersion VERSION.0 in each.
for binary in TOLDEXDR.DLL toldex.exe QIRPRO.dll; do
  for key in FileVersion ProductVersion; do
    found=$(KEY=$key perl -0777 -ne '
      my $pattern = join("\0", split(//, $ENV{KEY})) . "\0";
      if (/\Q$pattern\E\0+((?:[^\0]\0)+)/) { (my $value = $1) =~ s/\0//g; print $value }' <"$folder/$binary")
    [[ $found == "$version.0" ]] || fail "$binary: $key is '$found', not '$version.0'"
  done
done

if [[ $failures -ne 0 ]]; then
  echo "$name: $failures failed"
  exit 1
fi
echo "$name: passed"
