#!/bin/sh
# The Debian packages as a user gets them: built with CPack from the build
# tree, ambrevo (console, library, udev rule; no Qt) and ambrevo-dialog (the
# dialog module and its Qt), unpacked into scratch roots with dpkg-deb, then the
# unpacked programs run: the usage text, the console without the dialog
# package, the manual page's example with the packaged sample firmware, a flash
# update of an emulated hub with the sample profile straight from the unpacked
# program folder, and EEPROM and EFUSE writes from a patch-package folder
# copied from it. With lint=1 lintian must find nothing at its default level.
#
# usage: package_test.sh BUILD_DIR CPACK LINT
set -eu
build=$1
cpack=$2
lint=$3

need() {
  command -v "$1" >/dev/null 2>&1 || { echo "skipped: $1 is not installed"; exit 77; }
}
need "$cpack"
need dpkg-deb
need dpkg-shlibdeps
need cmp
need od
need bash
[ "$lint" = 1 ] && need lintian

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && "$cpack" -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
set -- "$scratch"/out/ambrevo_*.deb
[ -f "$1" ] || fail "no package ambrevo in $scratch/out"
deb=$1
set -- "$scratch"/out/ambrevo-dialog_*.deb
[ -f "$1" ] || fail "no package ambrevo-dialog in $scratch/out"
dialog_deb=$1

if [ "$lint" = 1 ]; then
  for package in "$deb" "$dialog_deb"; do
    lintian --fail-on error,warning "$package" >"$scratch/lintian.txt" 2>&1 ||
      { cat "$scratch/lintian.txt"; fail "lintian: $(basename "$package")"; }
    lintian -I --pedantic "$package" >"$scratch/lintian.txt" 2>&1 || true
    # The hardening Debian expects (bind-now, fortify, relro, PIE, stack protector).
    if grep -q 'hardening-' "$scratch/lintian.txt"; then
      grep 'hardening-' "$scratch/lintian.txt"
      fail "lintian reports missing hardening"
    fi
  done
fi

# First the console package alone, as on a PC without a desktop.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
folder=$root/usr/lib/ambrevo
for f in usr/lib/ambrevo/ambrevo usr/lib/ambrevo/qshub-emu usr/lib/ambrevo/QsHubLib.so \
  usr/lib/ambrevo/config.ini usr/lib/ambrevo/Sample-Flash.ini usr/lib/ambrevo/Sample-EEPROM.ini \
  usr/lib/ambrevo/Sample-EFUSE.ini usr/lib/udev/rules.d/70-ambrevo-hubs.rules \
  usr/lib/tmpfiles.d/ambrevo.conf usr/share/bash-completion/completions/ambrevo \
  usr/share/man/man1/ambrevo.1.gz usr/share/man/man1/qshub-emu.1.gz \
  usr/share/doc/ambrevo/examples/fw.bin usr/share/doc/ambrevo/examples/Sample-Flash.ini \
  usr/share/doc/ambrevo/copyright usr/share/doc/ambrevo/changelog.gz; do
  [ -f "$root/$f" ] || fail "the package lacks /$f"
done
[ ! -e "$folder/AmbrevoDialog.so" ] || fail "the console package holds the dialog module"
dpkg-deb -c "$dialog_deb" | grep -q '/usr/lib/ambrevo/AmbrevoDialog.so$' ||
  fail "the dialog package lacks the dialog module"
for p in ambrevo qshub-emu; do
  [ "$(readlink "$root/usr/bin/$p")" = "../lib/ambrevo/$p" ] || fail "/usr/bin/$p is no link into the program folder"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -q 'libusb-1.0-0.*libudev1\|libudev1.*libusb-1.0-0' ||
  fail "libusb and libudev are not declared"
case $depends in *qt* | *Qt*) fail "the console package depends on Qt: $depends" ;; esac
dialog_depends=$(dpkg-deb -f "$dialog_deb" Depends)
[ "$(echo "$dialog_depends" | grep -o 'libqt6widgets6' | wc -l)" = 1 ] ||
  fail "Qt 6 Widgets is not named exactly once: $dialog_depends"
echo "$dialog_depends" | grep -q "ambrevo (= $(dpkg-deb -f "$deb" Version))" ||
  fail "the dialog package does not name its program: $dialog_depends"
bash -n "$root/usr/share/bash-completion/completions/ambrevo" || fail "the bash completion"
if command -v man >/dev/null 2>&1; then
  for page in ambrevo qshub-emu; do
    warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $page: $warnings"
  done
fi

# The link on the PATH runs the program of the program folder.
"$root/usr/bin/ambrevo" -h >"$scratch/usage.txt" || fail "ambrevo -h exits with $?"
grep -q '^-w file.bin : Write' "$scratch/usage.txt" || fail "ambrevo -h: $(cat "$scratch/usage.txt")"

"$root/usr/bin/ambrevo" --version | grep -qx "ambrevo $(dpkg-deb -f "$deb" Version)" ||
  fail "ambrevo --version"

# Without the dialog package a start without a command says which module is missing.
status=0
(cd "$scratch" && QT_QPA_PLATFORM=offscreen "$root/usr/bin/ambrevo") >"$scratch/nodialog.txt" 2>&1 ||
  status=$?
[ "$status" = 3 ] || fail "no dialog package: exit $status, $(cat "$scratch/nodialog.txt")"
grep -q 'AmbrevoDialog.so' "$scratch/nodialog.txt" || fail "no dialog package: $(cat "$scratch/nodialog.txt")"

# The manual page's example, as it stands there, on an emulated bench.
emu=$root/usr/bin/qshub-emu
examples=$root/usr/share/doc/ambrevo/examples
HOME=$scratch/home
mkdir -p "$HOME"
export HOME
(
  # The page names the installed paths; here they lie under the scratch root.
  PATH=$root/usr/bin:$PATH
  "$emu" init /tmp/ambrevo-example-bench.$$ --hubs 1 --fw-version 0x0100 --fast --force >/dev/null
  cp -r "$folder" ~/station
  cp "$examples/fw.bin" ~/station/
  cd ~/station
  QSHUB_BENCH=/tmp/ambrevo-example-bench.$$ ./ambrevo -w fw.bin >"$scratch/example.txt" 2>&1 ||
    { cat "$scratch/example.txt"; rm -rf /tmp/ambrevo-example-bench.$$; exit 1; }
  QSHUB_BENCH=/tmp/ambrevo-example-bench.$$ ./ambrevo -v fw.bin >>"$scratch/example.txt" 2>&1 ||
    { cat "$scratch/example.txt"; rm -rf /tmp/ambrevo-example-bench.$$; exit 1; }
  QSHUB_BENCH=/tmp/ambrevo-example-bench.$$ ambrevo --list | grep -q "	0129	" ||
    { rm -rf /tmp/ambrevo-example-bench.$$; exit 1; }
  rm -rf /tmp/ambrevo-example-bench.$$
) || fail "the manual page's example"

# With the dialog package too. Dialog mode loads the packaged module, which
# binds to the packaged (stripped) program: without a firmware file the dialog
# says so through the result code.
dpkg-deb -x "$dialog_deb" "$root"
(cd "$scratch" && QT_QPA_PLATFORM=offscreen "$root/usr/bin/ambrevo") >"$scratch/dialog.txt" 2>&1 &&
  fail "the dialog without a firmware file exits with 0"
tail -n 1 "$scratch/dialog.txt" | grep -q '^error 41907: Cannot find FW file!' ||
  fail "the packaged dialog: $(cat "$scratch/dialog.txt")"

# A bench whose hub runs firmware 0x0100, and a firmware file of version 0x0129.
bench=$scratch/bench
"$emu" init "$bench" --fast >/dev/null
"$emu" dump "$bench" 0 flash "$scratch/flash.bin"
head -c 65536 "$scratch/flash.bin" >"$scratch/fw.bin"
printf '\001\051' | dd of="$scratch/fw.bin" bs=1 seek=9 conv=notrunc 2>/dev/null
export QSHUB_BENCH="$bench"

(cd "$scratch" && "$root/usr/bin/ambrevo" -w fw.bin) >"$scratch/update.txt" 2>&1 ||
  { cat "$scratch/update.txt"; fail "flash update from the unpacked folder"; }
"$emu" show "$bench" | grep -q 'running firmware 0x0129' || fail "the hub does not run 0x0129"
[ "$(grep -c ',-w,Sample-Flash.ini,.*,0,PASS,' "$folder/Ambrevo-results.csv")" = 1 ] ||
  fail "no record of the update: $(cat "$folder/Ambrevo-results.csv" 2>&1)"

# A patch-package folder: a copy of the program folder and a bin file.
station=$scratch/station
cp -r "$folder" "$station"
use_profile() {
  sed -i "s/^Ini Name=.*/Ini Name=$1/" "$station/config.ini"
}

use_profile Sample-EEPROM.ini
# An EEPROM image with a header the tool accepts, then a counting pattern.
i=0
{
  printf '\010\007'
  while [ $i -lt 126 ]; do printf "\\$(printf '%03o' $(((i * 7 + 3) % 256)))"; i=$((i + 1)); done
} >"$station/ee.bin"
(cd "$station" && ./ambrevo -w ee.bin) >"$scratch/ee.txt" 2>&1 ||
  { cat "$scratch/ee.txt"; fail "EEPROM write with Sample-EEPROM.ini"; }
"$emu" dump "$bench" 0 eeprom "$scratch/ee.dump"
cmp "$station/ee.bin" "$scratch/ee.dump" || fail "the EEPROM does not hold ee.bin"

use_profile Sample-EFUSE.ini
i=0
while [ $i -lt 40 ]; do printf "\\$(printf '%03o' $(((i * 11 + 5) % 256)))"; i=$((i + 1)); done \
  >"$station/efuse.bin"
(cd "$station" && ./ambrevo -w efuse.bin) >"$scratch/efuse.txt" 2>&1 ||
  { cat "$scratch/efuse.txt"; fail "EFUSE burn with Sample-EFUSE.ini"; }
"$emu" dump "$bench" 0 efuse "$scratch/efuse.dump"
cmp "$station/efuse.bin" "$scratch/efuse.dump" || fail "the EFUSE does not hold efuse.bin"

[ "$(grep -c ',-w,Sample-E.*,0,PASS,' "$station/Ambrevo-results.csv")" = 2 ] ||
  fail "the station's record: $(cat "$station/Ambrevo-results.csv" 2>&1)"
echo "packages $(basename "$deb") $(basename "$dialog_deb"): unpacked, usage, the manual's example, dialog, flash, EEPROM and EFUSE writes pass"
