#!/usr/bin/env bash
# Installs every Debian package Torvane needs to build, run and test. Quick when all are there.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-serialport-dev qt6-pdf-dev libqscintilla2-qt6-dev
  libudev-dev libftdi1-dev libusb-1.0-0-dev umockdev libumockdev-dev libzip-dev zlib1g-dev libespeak-ng-dev espeak-ng-data
  libqt6svg6 gcc-avr binutils-avr avr-libc avrdude astyle putty
  # the completion benchmark's reference
  universal-ctags
  simavr libsimavr-dev libelf-dev arduino-core-avr
  lintian dpkg-dev fakeroot
  # the compile cache; the simulator's debugger; the monitor's plotter and the window manager tests
  ccache gdb-avr qt6-charts-dev openbox wmctrl xdotool socat
  iproute2 xvfb xauth x11-utils imagemagick shared-mime-info desktop-file-utils zip unzip xxd poppler-utils
  # the fuzz targets: clang with libFuzzer and the sanitizers, llvm-symbolizer for their reports
  clang libclang-rt-14-dev llvm-14
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
