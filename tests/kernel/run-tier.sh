#!/bin/sh
# The kernel tier: boots Debian's own kernel in a QEMU guest (TCG, no KVM needed) and runs the
# kernel scenarios there, against bench hubs that the guest's kernel enumerates over USB/IP.
# The guest sees this machine's root read-only over 9p and runs the built programs in a chroot
# of it; its results come back through a second, writable share.
#
#   run-tier.sh BUILD_DIR SOURCE_DIR [GTEST_FILTER]   (every scenario, or e.g. 'KernelTier.*Gang*')
#
# With AMBREVO_KERNEL_DEBUG=1 the guest's kernel log also holds the debug messages of the hub
# driver, of usbcore's power management and of vhci (ports' status and changes, suspends and
# resumes); beside it, usbip.trace always holds what the device side saw on each link, on the
# same clock.
#
# The kernel and udev packages are fetched once with apt-get download into the cache
# (AMBREVO_KERNEL_CACHE, default BUILD_DIR/kernel-cache) and unpacked there, never installed.
# Exits 0 only when the guest ran every scenario and all passed; QEMU that cannot start, a guest
# that does not finish in time or a missing result is a failure with its reason.
set -eu
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
filter=${3:-*}
cache=${AMBREVO_KERNEL_CACHE:-$build/kernel-cache}
limit=${AMBREVO_KERNEL_TIME_LIMIT:-420}

fail() {
  echo "kernel tier: $*" >&2
  exit 1
}

for tool in qemu-system-x86_64 busybox cpio gzip apt-get dpkg-deb; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
[ -x "$build/bin/kernel_scenarios" ] || fail "$build/bin/kernel_scenarios is not built"

# --- The kernel and udev, fetched once per kernel version ---------------------------------------
mkdir -p "$cache"
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[^ ]*-amd64\)$/\1/p' | head -n 1
}
image=$(kernel_package)
if [ -z "$image" ]; then
  apt-get update -qq >/dev/null 2>&1 || true
  image=$(kernel_package)
fi
[ -n "$image" ] || fail "apt-cache does not know linux-image-amd64 (no package lists?)"
release=${image#linux-image-}
kdir=$cache/$image
fetch() {  # fetch PACKAGE DIR
  [ -f "$2/.unpacked" ] && return 0
  rm -rf "$2" "$cache/dl" && mkdir -p "$2" "$cache/dl"
  (cd "$cache/dl" && apt-get download "$1" >/dev/null 2>&1) ||
    (apt-get update -qq >/dev/null 2>&1 && cd "$cache/dl" && apt-get download "$1" >/dev/null) ||
    fail "cannot download $1"
  dpkg-deb -x "$cache"/dl/*.deb "$2" || fail "cannot unpack $1"
  rm -rf "$cache/dl"
  touch "$2/.unpacked"
}
fetch "$image" "$kdir"
fetch udev "$cache/udev"
modules=$kdir/lib/modules/$release
[ -f "$modules/modules.dep" ] || busybox depmod -b "$kdir" "$release" || fail "depmod failed"
vmlinuz=$kdir/boot/vmlinuz-$release
[ -f "$vmlinuz" ] || fail "$vmlinuz is missing"

# The modules a module needs, in load order (modules.dep lists paths relative to $modules); a
# subshell each, since the recursion needs its own variables.
needs() (
  line=$(grep -E "(^|/)$1\.ko:" "$modules/modules.dep" | head -n 1)
  [ -n "$line" ] || fail "the kernel has no module $1"
  deps=${line#*:}
  for d in $deps; do
    # shellcheck disable=SC2086
    needs "$(basename "$d" .ko)"
  done
  echo "${line%%:*}"
)
load_order() {
  for m in "$@"; do needs "$m"; done | awk '!seen[$0]++'
}

# --- The guest's first root: busybox, the modules for 9p, and /init -----------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/kernel-tier.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
# What the guest brings out stays for a look after the run: the scenarios' log and XML, the
# guest's console and kernel log, a capture recorded through the kernel.
results=$build/kernel-tier
rm -rf "$results"
mkdir -p "$root/bin" "$root/modules" "$root/proc" "$root/sys" "$root/dev" "$root/host" "$results"
cp "$(command -v busybox)" "$root/bin/busybox"
for m in $(load_order virtio_pci 9pnet_virtio 9p); do
  cp "$modules/$m" "$root/modules/"
  basename "$m" >>"$root/modules/order"
done
load_order vhci-hcd >"$root/usb-modules"
cp "$source/tests/kernel/guest-init.sh" "$root/init"
chmod +x "$root/init"
cat >"$root/tier.conf" <<CONF
modules=$modules
build=$build
source=$source
cache=$cache
filter='$filter'
debug='${AMBREVO_KERNEL_DEBUG:-}'
CONF
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# --- Boot ---------------------------------------------------------------------------------------
echo "kernel tier: booting $image under QEMU (TCG)"
started=$(date +%s)
set +e
# A kernel log buffer large enough for a run with AMBREVO_KERNEL_DEBUG.
timeout -k 10 "$limit" qemu-system-x86_64 -accel tcg -smp 1 -m 1024 -nographic -no-reboot \
  -kernel "$vmlinuz" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 quiet loglevel=4 panic=-1 usbcore.autosuspend=-1 log_buf_len=16M" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$results,mount_tag=results,security_model=none" \
  -nic none >"$results/console.log" 2>&1 </dev/null
qemu_status=$?
set -e
echo "kernel tier: guest ran $(($(date +%s) - started)) s"
if [ -f "$results/scenarios.log" ]; then
  cat "$results/scenarios.log"
fi
if [ ! -f "$results/status" ]; then
  echo "--- guest console ---"
  tail -n 60 "$results/console.log"
  [ "$qemu_status" -eq 124 ] && fail "the guest did not finish within $limit s"
  [ "$qemu_status" -ne 0 ] && fail "QEMU failed (status $qemu_status)"
  fail "the guest ended without running the scenarios"
fi
# The count over all scenarios, from the XML that gtest wrote in the guest.
summary=$(sed -n 's/.*<testsuites tests="\([0-9]*\)" failures="\([0-9]*\)".*/\1 \2/p' \
  "$results/scenarios.xml" 2>/dev/null | head -n 1)
if [ -n "$summary" ]; then
  set -- $summary
  echo "kernel tier: $(($1 - $2)) passed, $2 failed"
fi
if [ "$(cat "$results/status")" != 0 ]; then
  echo "--- guest console ---"
  tail -n 40 "$results/console.log"
  [ -f "$results/problems.log" ] && cat "$results/problems.log"
  fail "scenarios failed"
fi
