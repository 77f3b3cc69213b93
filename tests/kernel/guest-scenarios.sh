#!/bin/sh
# Runs inside the guest, in a chroot of the host's root: starts udevd with the package's udev
# rule, then the kernel scenarios. Its output is the tier's log; its status the tier's verdict.
set -u
build=$1
source=$2
cache=$3
filter=$4
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/run/tmp TMPDIR=/run/tmp LC_ALL=C.UTF-8
# systemd's tools refuse to act in a chroot unless told that it is meant.
export SYSTEMD_IGNORE_CHROOT=1

# What the package's tmpfiles.d entry makes at boot: the folder of the hub locks.
grep '^d ' "$source/packaging/ambrevo-tmpfiles.conf" | while read -r _ path mode _; do
  mkdir -p "$path" && chmod "$mode" "$path"
done

# udevd from Debian's udev package, with that package's rules and the product's own rule,
# as on an installed station; /run/udev/rules.d is one of the folders udevd reads.
mkdir -p /run/udev/rules.d
cp "$cache"/udev/lib/udev/rules.d/50-udev-default.rules /run/udev/rules.d/
cp "$source/packaging/70-ambrevo-hubs.rules" /run/udev/rules.d/
start=$(cut -d' ' -f1 /proc/uptime)
# The package's systemd-udevd is a link to /bin/udevadm, which picks its part by its name.
mkdir -p /run/udev-bin
ln -sf "$cache/udev/bin/udevadm" /run/udev-bin/systemd-udevd
/run/udev-bin/systemd-udevd --daemon --resolve-names=late || echo "guest: udevd did not start"
"$cache/udev/bin/udevadm" trigger --action=add --subsystem-match=usb >/dev/null 2>&1
"$cache/udev/bin/udevadm" settle --timeout=30
echo "guest: udevd up ($start s after boot)"

export AMBREVO_UDEVADM="$cache/udev/bin/udevadm" AMBREVO_UDEVD=/run/udev-bin/systemd-udevd
"$build/bin/kernel_scenarios" --gtest_filter="$filter" \
  --gtest_output="xml:/run/kernel-tier/scenarios.xml"
status=$?
"$cache/udev/bin/udevadm" control --exit >/dev/null 2>&1
exit $status
