#!/bin/busybox sh
# /init of the kernel tier's guest: loads what 9p needs, mounts this machine's root read-only
# (the host's) and the results share, loads the USB modules from the host's copy of the kernel
# package, and runs the scenarios in a chroot of the host's root. Powers off in every case.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
. /tier.conf
say() { echo "guest: $*" >/dev/console; }
finish() {
  sync
  poweroff -f
}

for m in $(cat /modules/order); do insmod "/modules/$m" || say "insmod $m failed"; done
mkdir -p /results
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,ro hostroot /host || { say "no host root"; finish; }
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 results /results || { say "no results share"; finish; }
for m in $(cat /usb-modules); do
  insmod "/host$modules/$m" || say "insmod $m failed"
done

# The chroot: the host's files read-only (its /tmp too, where a checkout may live), with this
# guest's own kernel interfaces and a writable /run, which also holds the scenarios' temporary
# files; mount points need not be writable themselves.
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t devtmpfs dev /host/dev
mount -t tmpfs -o mode=755 run /host/run
mkdir -p /host/run/tmp
chmod 1777 /host/run/tmp
mkdir -p /host/run/kernel-tier
mount --bind /results /host/run/kernel-tier
# Users and groups of the scenarios: an operator in the udev rule's group, another outside it.
cp /host/etc/passwd /host/run/passwd
cp /host/etc/group /host/run/group
echo "operator:x:4001:4001::/run/tmp:/bin/sh" >>/host/run/passwd
echo "visitor:x:4002:4002::/run/tmp:/bin/sh" >>/host/run/passwd
grep -q '^plugdev:' /host/run/group || echo "plugdev:x:46:" >>/host/run/group
awk -F: -v OFS=: '$1 == "plugdev" { $4 = ($4 == "" ? "operator" : $4 ",operator") } 1' \
  /host/run/group >/host/run/group.new && mv /host/run/group.new /host/run/group
echo "operator:x:4001:" >>/host/run/group
echo "visitor:x:4002:" >>/host/run/group
mount --bind /host/run/passwd /host/etc/passwd
mount --bind /host/run/group /host/etc/group

# AMBREVO_KERNEL_DEBUG: the debug messages of the hub driver, of usbcore's power management and
# of vhci join the kernel log, each with the thread that printed it.
if [ -n "$debug" ]; then
  mount -t debugfs debugfs /sys/kernel/debug
  for what in 'file drivers/usb/core/hub.c' 'file drivers/usb/core/driver.c' 'module vhci_hcd'; do
    echo "$what +pt" >/sys/kernel/debug/dynamic_debug/control || say "no debug messages of $what"
  done
fi
say "kernel $(uname -r) up in $(cut -d' ' -f1 /proc/uptime) s"
chroot /host /bin/sh "$source/tests/kernel/guest-scenarios.sh" "$build" "$source" "$cache" "$filter" \
  >/results/scenarios.log 2>&1
echo $? >/results/status
dmesg >/results/dmesg.log
finish
