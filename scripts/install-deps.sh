#!/bin/sh
# Installs every Debian package the build, the tests and the benchmarks need.
# Run as root, or through sudo.
set -e
PACKAGES="build-essential cmake pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libopencv-core-dev libopencv-imgproc-dev libtbb-dev
  libtiff-dev libpng-dev libgif-dev libjxr-dev libjpeg62-turbo-dev
  libtiff-tools libjpeg-turbo-progs giflib-tools libjxr-tools imagemagick"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
