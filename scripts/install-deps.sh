#!/usr/bin/env bash
# Installs the Debian packages a build needs, when they are missing.
#   install-deps.sh [build] [windows] [aarch64] [bench] [fuzz] [quality] [develop] [gstreamer] [python]
# build:   compiler, CMake, GoogleTest, Google Benchmark, libpng, libtiff, LibRaw,
#          libjpeg-turbo, Little CMS, Exiv2, libseccomp (the raw decoder's system-call filter)
# windows: the i686 and x86-64 mingw-w64 cross compilers, 32-bit and 64-bit Wine, GoogleTest sources
# aarch64: the AArch64 cross compiler, qemu-aarch64, SIMDe, GoogleTest sources, and the
#          AArch64 (:arm64) builds of the libraries the camera library links
# bench:   libyuv and OpenCV (C++ and Python), the peers of the benchmarks; matplotlib for the chart
# fuzz:    clang with libFuzzer and the sanitizer runtimes
# quality: Python with numpy, OpenCV and scikit-image, for bench/demosaic_quality.py
# develop: LibRaw's dcraw_emu and Python with numpy, scikit-image and tifffile, for
#          bench/develop_vs_raw_developers.py
# gstreamer: GStreamer's development packages (check library included), the base, good
#          and bad plug-ins (videotestsrc, rawvideoparse, rgb2bayer, bayer2rgb) and tools
# python:  Debian's Python headers, numpy and pybind11 for the package korvan; pytest,
#          tifffile (test DNGs) and Dask's distributed scheduler for its tests and example;
#          build, setuptools, wheel and venv for its wheel
set -euo pipefail

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(build)

want=()
for g in "${groups[@]}"; do
  case "$g" in
    build) want+=(g++ cmake make pkg-config libgtest-dev libbenchmark-dev libpng-dev libtiff-dev libraw-dev libjpeg62-turbo-dev liblcms2-dev libexiv2-dev libseccomp-dev binutils) ;;
    windows) want+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64-posix wine wine32:i386 wine64 googletest) ;;
    aarch64) want+=(g++-aarch64-linux-gnu qemu-user libsimde-dev googletest libpng-dev:arm64 libtiff-dev:arm64
                    libraw-dev:arm64 libjpeg62-turbo-dev:arm64 liblcms2-dev:arm64 libexiv2-dev:arm64) ;;
    fuzz) want+=(clang libclang-rt-dev) ;;
    bench) want+=(libyuv-dev libopencv-dev python3 python3-matplotlib python3-numpy python3-opencv) ;;
    quality) want+=(python3 python3-numpy python3-opencv python3-skimage) ;;
    develop) want+=(libraw-bin python3 python3-numpy python3-skimage python3-tifffile time) ;;
    gstreamer) want+=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
                      gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-tools) ;;
    python) want+=(python3 python3-dev python3-numpy pybind11-dev python3-pytest python3-tifffile python3-distributed
                   python3-build python3-setuptools python3-wheel python3-venv) ;;
    *) echo "install-deps.sh: unknown group $g" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root to install: ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
for p in "${missing[@]}"; do
  case "$p" in *:i386) $sudo dpkg --add-architecture i386 ;; *:arm64) $sudo dpkg --add-architecture arm64 ;; esac
done
echo "installing: ${missing[*]}"
# (another install on the machine may hold dpkg's lock: wait for it)
lock=(-o DPkg::Lock::Timeout=900)
$sudo apt-get "${lock[@]}" update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
