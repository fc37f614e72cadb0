#!/usr/bin/env bash
# The Windows zip as a user gets it: unpacked into an empty folder, its
# toldex.exe runs under Wine from that folder alone and finds the driver
# beside it: the version, the driver's own information, the sample
# initialisation file, the demo (its simulated PLCs in the same process),
# and reads of simulated PLCs served by the Linux toldex and by the zip's
# own plcsim.exe through the driver. The version resources of the four
# binaries say the package's version.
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
for file in TOLDEXDR.DLL toldex.exe plcsim.exe QIRPRO.dll TOLDEX01.INT docs/html/index.html docs/html/tag-format-dialog.png; do
  [[ -s $folder/$file ]] || fail "the zip has no $file"
done

# Runs a program of the unpacked folder, in that folder; output without CRs.
in_folder() { (cd "$folder" && "${wine[@]}" "$@" </dev/null 2>&1 | tr -d '\r'); }
toldex_exe() { in_folder ./toldex.exe "$@"; }

out=$(toldex_exe --version) || fail "toldex.exe --version failed: $out"
[[ $out == "toldex $version" ]] || fail "toldex.exe --version says '$out', not 'toldex $version'"

out=$(toldex_exe info) || fail "toldex.exe info failed: $out"
echo "$out"
grep -q "TOLDEXDR.DLL" <<<"$out" || fail "toldex.exe info names no TOLDEXDR.DLL"
grep -q "Modicon Modbus TCP/IP" <<<"$out" || fail "toldex.exe info shows no driver name"

out=$(toldex_exe check-config) || fail "toldex.exe check-config of the sample TOLDEX01.INT failed: $out"

out=$(in_folder ./plcsim.exe --version) || fail "plcsim.exe --version failed: $out"
[[ $out == "plcsim $version" ]] || fail "plcsim.exe --version says '$out', not 'plcsim $version'"

# The demo as the README shows it: the driver polls PLCs simulated in
# toldex.exe itself, through a failover, and sums up. It must leave nothing
# in the folder it was started from.
before=$(cd "$folder" && find . | sort)
echo "$name: toldex.exe demo --duration 4 --plain"
status=0
demo=$(toldex_exe demo --duration 4 --plain) || status=$?
echo "$demo"
[[ $status -eq 0 ]] || fail "toldex.exe demo exited with $status"
grep -q "^Summary after" <<<"$demo" || fail "toldex.exe demo printed no summary"
[[ $(cd "$folder" && find . | sort) == "$before" ]] || fail "toldex.exe demo left files in the folder"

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

# The zip's own simulator serves a PLC to its toldex.exe: both under Wine, the
# simulator on a free port that it prints, the poll through a station given
# on the command line. Register 9000 holds the station number.
plcsim_out=$work/plcsim.out
(cd "$folder" && exec "${wine[@]}" ./plcsim.exe --station 5=127.0.0.1:0 --duration 60 </dev/null >"$plcsim_out" 2>&1) &
plcsim_pid=$!
port=""
for _ in $(seq 1 600); do
  port=$(tr -d '\r' <"$plcsim_out" | sed -nE 's/^station 5 listening on 127\.0\.0\.1:([0-9]+)$/\1/p')
  [[ -z $port ]] || break
  kill -0 "$plcsim_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $port ]]; then
  fail "plcsim.exe did not say where it listens: $(cat "$plcsim_out")"
else
  status=0
  out=$(toldex_exe poll --station "127.0.0.1:$port" 0149001) || status=$?
  echo "$out"
  [[ $status -eq 0 ]] || fail "toldex.exe poll of plcsim.exe exited with $status"
  grep -Eq "^0149001 +u16 +ok +5 " <<<"$out" || fail "toldex.exe poll of plcsim.exe did not read station 5 in register 9000"
fi
kill "$plcsim_pid" 2>/dev/null || true
wait "$plcsim_pid" 2>/dev/null || true

# The version resources: FileVersion and ProductVersion VERSION.0 in each.
for binary in TOLDEXDR.DLL toldex.exe plcsim.exe QIRPRO.dll; do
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
