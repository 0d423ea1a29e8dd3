#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, only when any is missing.
# Usage: scripts/install-deps.sh [build|test]
set -euo pipefail

build_packages=(
  cmake ninja-build g++ pkg-config
  libcurl4-openssl-dev libssl-dev openssl nlohmann-json3-dev libfmt-dev
  libsqlite3-dev libsecret-1-dev libsystemd-dev uuid-dev libicu-dev libcpp-httplib-dev
  libjpeg-dev libqrencode-dev
  # Image analysis: classification, rectangles, text, tags and RAW decoding;
  # the English text data is read at run time.
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-dnn-dev
  libtesseract-dev tesseract-ocr-eng libexiv2-dev libraw-dev
  # The picture decoder that thumbnails and analysis share (vision/preview):
  # HEIC through libheif (its libheif1 also carries the HEVC encoder the
  # tests make HEIC files with), GIF, PNG, WebP and TIFF.
  libheif-dev libgif-dev libpng-dev libwebp-dev libtiff-dev
  # The picture worker's system-call filter.
  libseccomp-dev
  # Build time only: the generators of the default classifier (ONNX, numpy)
  # and of the offline place table (GeoNames cities from libgeonames,
  # country names from iso-codes), run with Debian's python3.
  python3 python3-onnx python3-numpy libgeonames0 iso-codes
  qt6-base-dev qt6-svg-dev qt6-wayland
  # Whether a Wayland compositor has a seat, asked before Qt starts.
  libwayland-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libzbar-dev
  dbus dbus-x11 gnome-keyring libsecret-tools xvfb xauth openbox x11-utils
  nginx-light desktop-file-utils appstream
  lld
  # A tray host for the tray item's test under Xvfb.
  trayer
  # A headless Wayland compositor for the application's smoke test, and
  # Mesa's EGL and drivers, which the window loads on Wayland as a user's
  # does.
  weston libegl-mesa0 libgl1-mesa-dri
  # Reading the test X server's screen from outside the application.
  libxcb1-dev
  # A video thumbnailer for the upload pane's video tiles, and ffmpeg to
  # make the short test video it pictures (and, with the build's python3,
  # the recordings and photos the content check's tests make).
  ffmpegthumbnailer ffmpeg
  # The tools that make the pictures of every kind the decoder's tests read:
  # cwebp and img2webp (moving WebP), tiffcp (BigTIFF), heif-enc (HEIC, AVIF).
  webp libtiff-tools libheif-examples
  # djpeg, the reference of bench/image_analysis.sh's decode.
  libjpeg-turbo-progs
  # The accessibility bus and its client library: the end-to-end tests read
  # the window as a screen reader does.
  at-spi2-core libatspi2.0-dev
  # The include check tells what changed since its last whole-tree pass
  # from the history (scripts/check-includes.sh --since-record).
  git
)

wanted=("${build_packages[@]}")
if [ "${1:-build}" = "test" ]; then
  wanted+=("${test_packages[@]}")
fi

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
