#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
set -eu
packages="g++ cmake ninja-build pkg-config googletest libgtest-dev libgmock-dev
libbenchmark-dev libusb-1.0-0-dev libudev-dev umockdev libumockdev-dev clang
libclang-rt-14-dev python3 time dpkg-dev lintian
nlohmann-json3-dev qt6-base-dev libqt6test6 qt6-qpa-plugins fonts-dejavu-core
qemu-system-x86 busybox-static cpio xvfb xauth
nettle-dev libpq-dev postgresql"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
fi
