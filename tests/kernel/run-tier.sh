#!/bin/sh
# The kernel tier: boots Debian's own kernel in a QEMU guest (TCG, no KVM needed) and runs the
# kernel scenarios there, against bench hubs that the guest's kernel enumerates over USB/IP.
# The guest sees this machine's root read-only over 9p and runs the built programs in a chroot
# of it; its results come back through a second, writable share.
#
#   run-tier.sh BUILD_DIR SOURCE_DIR [GTEST_FILTER]   (every scenario, or e.g. 'KernelTier.*Gang*';
#                                                     KernelFigures.* holds benchmarks' figures)
#
# The scenarios are bound by the hubs' waits, not by the guest's processor, so they are split
# over several guests that run at once (shards), each booted once: one per three cores of this
# machine, at most six, or AMBREVO_KERNEL_SHARDS. Each shard's log, XML, console and kernel log
# stay in BUILD_DIR/kernel-tier/shard-N/; the end of the output names every failed scenario
# and the shard that holds its logs.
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
filter=${3:-*-KernelFigures.*}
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

# --- Which scenarios each guest runs --------------------------------------------------------------
# The scenarios that the filter selects, as gtest names them.
scenarios=$("$build/bin/kernel_scenarios" --gtest_list_tests --gtest_filter="$filter" 2>/dev/null |
  awk '/^[^ ]/ { suite = $1; next } /^  / { print suite $1 }')
[ -n "$scenarios" ] || fail "no scenario matches the filter $filter"
count=$(echo "$scenarios" | wc -l)
cores=$(nproc 2>/dev/null || echo 2)
shards=${AMBREVO_KERNEL_SHARDS:-$(((cores + 1) / 3))}
[ "$shards" -ge 1 ] 2>/dev/null || shards=1
[ "$shards" -le 6 ] || shards=6
[ "$shards" -le "$count" ] || shards=$count
results=$build/kernel-tier
# The longest scenarios first, each to the guest with the least to do so far: the times of the
# last run where there are any, the list's order otherwise.
previous=$(cat "$results"/shard-*/scenarios.xml 2>/dev/null |
  sed -n 's/.*<testcase name="\([^"]*\)".* time="\([0-9.]*\)".* classname="\([^"]*\)".*/\3.\1 \2/p')
plan=$(echo "$scenarios" | awk -v shards="$shards" -v previous="$previous" '
  BEGIN { n = split(previous, p, "\n"); for (i = 1; i <= n; i++) { split(p[i], f, " "); t[f[1]] = f[2] } }
  { name[NR] = $1; cost[NR] = ($1 in t) ? t[$1] + 0 : 1 }
  END {
    for (i = 1; i <= NR; i++) order[i] = i
    for (i = 2; i <= NR; i++)
      for (j = i; j > 1 && cost[order[j]] > cost[order[j - 1]]; j--) {
        k = order[j]; order[j] = order[j - 1]; order[j - 1] = k
      }
    for (s = 0; s < shards; s++) load[s] = 0
    for (i = 1; i <= NR; i++) {
      best = 0
      for (s = 1; s < shards; s++) if (load[s] < load[best]) best = s
      load[best] += cost[order[i]]
      list[best] = list[best] (list[best] == "" ? "" : ":") name[order[i]]
    }
    for (s = 0; s < shards; s++) print list[s]
  }')

# --- The guests' first root: busybox, the modules for 9p, and /init ------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/kernel-tier.XXXXXX")
guests=""
stop_guests() {
  for pid in $guests; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_guests EXIT
# Stopped from outside (the test command's phase that failed, ctest's timeout): the guests go too.
trap 'exit 143' TERM INT HUP
# What the guests bring out stays for a look after the run: the scenarios' log and XML, the
# guest's console and kernel log, a capture recorded through the kernel.
rm -rf "$results"
root=$work/root
mkdir -p "$root/bin" "$root/modules" "$root/proc" "$root/sys" "$root/dev" "$root/host"
cp "$(command -v busybox)" "$root/bin/busybox"
for m in $(load_order virtio_pci 9pnet_virtio 9p); do
  cp "$modules/$m" "$root/modules/"
  basename "$m" >>"$root/modules/order"
done
load_order vhci-hcd >"$root/usb-modules"
cp "$source/tests/kernel/guest-init.sh" "$root/init"
chmod +x "$root/init"

# --- Boot ---------------------------------------------------------------------------------------
echo "kernel tier: $count scenarios in $shards guest(s), booting $image under QEMU (TCG)"
started=$(date +%s)
shard=0
echo "$plan" | while read -r list; do
  [ -n "$list" ] || continue
  echo "$shard $list"
  shard=$((shard + 1))
done >"$work/plan"
while read -r shard list; do
  out=$results/shard-$shard
  mkdir -p "$out"
  echo "$list" | tr ':' '\n' >"$out/scenarios"
  cat >"$root/tier.conf" <<CONF
modules=$modules
build=$build
source=$source
cache=$cache
filter='$list'
debug='${AMBREVO_KERNEL_DEBUG:-}'
CONF
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd-$shard.gz"
  # A kernel log buffer large enough for a run with AMBREVO_KERNEL_DEBUG.
  timeout -k 10 "$limit" qemu-system-x86_64 -accel tcg -smp 1 -m 1024 -nographic -no-reboot \
    -kernel "$vmlinuz" -initrd "$work/initrd-$shard.gz" \
    -append "console=ttyS0 quiet loglevel=4 panic=-1 usbcore.autosuspend=-1 log_buf_len=16M" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$out,mount_tag=results,security_model=none" \
    -nic none >"$out/console.log" 2>&1 </dev/null &
  guests="$guests $!"
  echo "$!" >"$out/pid"
done <"$work/plan"
failed=0
passed_count=0
failed_count=0
while read -r shard list; do
  out=$results/shard-$shard
  set +e
  wait "$(cat "$out/pid")"
  qemu_status=$?
  set -e
  rm -f "$out/pid"
  echo "--- kernel tier, guest $shard ($(tr '\n' ' ' <"$out/scenarios" | wc -w) scenarios), at $(($(date +%s) - started)) s"
  [ -f "$out/scenarios.log" ] && cat "$out/scenarios.log"
  why=""
  if [ ! -f "$out/status" ]; then
    if [ "$qemu_status" -eq 124 ]; then
      why="the guest did not finish within $limit s"
    elif [ "$qemu_status" -ne 0 ]; then
      why="QEMU failed (status $qemu_status)"
    else
      why="the guest ended without running its scenarios"
    fi
  elif [ "$(cat "$out/status")" != 0 ]; then
    why="scenarios failed"
  fi
  # The count of this guest's scenarios, from the XML that gtest wrote in it.
  summary=$(sed -n 's/.*<testsuites tests="\([0-9]*\)" failures="\([0-9]*\)".*/\1 \2/p' \
    "$out/scenarios.xml" 2>/dev/null | head -n 1)
  if [ -n "$summary" ]; then
    set -- $summary
    passed_count=$((passed_count + $1 - $2))
    failed_count=$((failed_count + $2))
  fi
  if [ -n "$why" ]; then
    failed=1
    echo "--- guest $shard console ---"
    tail -n 40 "$out/console.log"
    [ -f "$out/problems.log" ] && cat "$out/problems.log"
    # Every scenario of the guest that did not pass, by name: failed in the XML, or never run.
    for name in $(cat "$out/scenarios"); do
      test=${name#*.}
      if ! grep -q "<testcase name=\"$test\"" "$out/scenarios.xml" 2>/dev/null ||
        grep -A1 "<testcase name=\"$test\"" "$out/scenarios.xml" | grep -q "<failure"; then
        echo "$name (guest $shard: $why; logs in $out)" >>"$work/failures"
      fi
    done
    grep -q "guest $shard:" "$work/failures" 2>/dev/null ||
      echo "guest $shard: $why; logs in $out" >>"$work/failures"
  fi
done <"$work/plan"
guests=""
echo "kernel tier: $shards guest(s) ran $(($(date +%s) - started)) s; $passed_count passed, $failed_count failed"
if [ "$failed" -ne 0 ]; then
  echo "kernel tier: not passed:" >&2
  sed 's/^/  /' "$work/failures" >&2
  exit 1
fi
